/*
 * Shared helpers for device sources: sorting out control commands, wording outcomes and filling
 * fixed-size name fields.
 */
#include "device_source.h"

#include <algorithm>

bool IsDeviceControl(std::uint32_t type) {
    switch (type) {
    case REC_KILL_PROCESS:
    case REC_START_PROCESS:
    case REC_CLONE_PROCESS:
    case REC_RESTART_PROCESS:
    case REC_KILL_THREAD:
    case REC_SUSPEND_THREAD:
    case REC_RESUME_THREAD:
    case REC_SET_THREAD_PRIORITY:
        return true;
    default:
        return false;
    }
}

const char* OutcomeText(ControlOutcome outcome) {
    switch (outcome) {
    case ControlOutcome::kDone:
        return "done";
    case ControlOutcome::kNoSuchObject:
        return "ignored";
    case ControlOutcome::kRefused:
        return "refused";
    case ControlOutcome::kFailed:
        return "failed";
    }
    return "?";
}

void CopyName(const std::u16string& text, char16_t (&name)[NAME_UNITS]) {
    // Zeroing the whole field supplies the terminator and leaves no stale units after a short
    // name.
    std::fill(std::begin(name), std::end(name), u'\0');
    std::size_t count = std::min<std::size_t>(text.size(), NAME_UNITS - 1);
    // Only a cut can split a pair: with 70 units, a high surrogate at index 62 lowers count from
    // 63 to 62.
    if (count < text.size() && count > 0 && text[count - 1] >= 0xD800 && text[count - 1] < 0xDC00)
        --count; // never half a character
    std::copy_n(text.begin(), count, name);
}
