/*
 * Holds two per-thread codes: the latest file failure of any kind, and the latest that passes
 * IsFileFailureWorthTelling.
 */
#include "base/system_error.h"

namespace {

thread_local int last_file_failure = 0;
thread_local int last_file_error = 0;

} // namespace

int LastFileFailure() {
    return last_file_failure;
}

int LastFileError() {
    return last_file_error;
}

void ClearFileFailure() {
    last_file_failure = 0;
}

void ClearFileError() {
    last_file_error = 0;
}

void NoteFileFailure(int code) {
    last_file_error = code;
    // Otherwise an earlier code worth telling stays.
    if (IsFileFailureWorthTelling(code))
        last_file_failure = code;
}
