/*
 * Looks a resource up by scanning the embedded table; the first match wins.
 */
#include "res/resources.h"

const RESOURCE* GetResource(int id) {
    for (int i = 0; i < kEmbeddedResourceCount; ++i) {
        if (kEmbeddedResources[i].id == id)
            return &kEmbeddedResources[i];
    }
    return nullptr;
}
