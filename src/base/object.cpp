#include "base/object.h"

void OBJECT::Release() {
    if (ref_count <= 0) {
        return; // members, stack objects and search keys are never deleted here
    }
    if (--ref_count == 0) {
        delete this;
    }
}
