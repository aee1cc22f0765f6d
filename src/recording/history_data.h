#pragma once
#include "agent/records.h"
#include "base/object.h"
#include "recording/data_que.h"
#include <cstdint>

// One process (tid 0) or thread that appeared in a recording, with its CPU series.
class HISTORY_DATA : public OBJECT {
public:
    HISTORY_DATA(int capacity, const STRING& folder) : values(capacity, folder) {}

    std::int32_t tid = 0;
    std::int32_t pid = 0;
    // 1 for the first process entry with its pid in the recording, 2 for the one whose
    // program took that pid next, and so on; a thread entry has its process's.
    std::uint32_t instance = 1;
    std::uint8_t priority = 0;
    char16_t process_name[NAME_UNITS + 1] = {};
    char16_t thread_name[NAME_UNITS + 1] = {};
    // The recorder's sample_count in the tick that made the entry; its values start
    // with the tick after.
    std::int32_t first_sample = 0;
    // The last tick it was present in; the recorder keeps it, else it reads as "to the end".
    std::int32_t last_sample = INT32_MAX;
    DATA_QUE values;
};
