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

void CopyName(const std::u16string& text, char16_t (&name)[NAME_UNITS]) {
    std::fill(std::begin(name), std::end(name), u'\0');
    const std::size_t count = std::min<std::size_t>(text.size(), NAME_UNITS - 1);
    std::copy_n(text.begin(), count, name);
}
