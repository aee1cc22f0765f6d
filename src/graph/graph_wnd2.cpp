/*
 * Zeroes a curve's value slots and returns 0 as its starting count.
 */
#include "graph/graph_wnd2.h"

int CGraphWnd2::ResetSeriesValues(std::uintptr_t, int*, int capacity, int* values) {
    for (int i = 0; i < capacity; ++i)
        values[i] = 0;
    return 0;
}
