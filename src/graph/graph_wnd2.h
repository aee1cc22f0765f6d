#pragma once
#include "graph/graph_wnd.h"

// The graph window the program uses: every curve starts empty.
class CGraphWnd2 : public CGraphWnd {
public:
    int ResetSeriesValues(std::uintptr_t key, int* xs, int capacity, int* values) override;
};
