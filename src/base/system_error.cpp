/*
 * Holds one failure code per thread; a code that IsFileFailureWorthTelling rejects leaves the
 * earlier one in place.
 */
#include "base/system_error.h"

namespace {

thread_local int last_file_failure = 0;

} // namespace

int LastFileFailure() {
    return last_file_failure;
}

void ClearFileFailure() {
    last_file_failure = 0;
}

void NoteFileFailure(int code) {
    if (IsFileFailureWorthTelling(code))
        last_file_failure = code;
}
