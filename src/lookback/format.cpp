#include "lookback/format.h"

#include "agent/device.h"
#include "model/process.h"

#include <cstring>

namespace lookback {

bool KeyBefore(const OBJECT_STATE& a, const OBJECT_STATE& b) {
    if (a.pid != b.pid)
        return a.pid > b.pid;
    if (a.thread != b.thread)
        return !a.thread;
    return a.tid > b.tid;
}

bool SameKey(const OBJECT_STATE& a, const OBJECT_STATE& b) {
    return a.pid == b.pid && a.thread == b.thread && a.tid == b.tid;
}

void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

namespace {

void PutBytes(std::string& out, const void* bytes, std::size_t count) {
    out.append(static_cast<const char*>(bytes), count);
}

void PutU32(std::string& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    WriteU32(bytes, value);
    PutBytes(out, bytes, 4);
}

void PutU64(std::string& out, std::uint64_t value) {
    std::uint8_t bytes[8];
    WriteU64(bytes, value);
    PutBytes(out, bytes, 8);
}

constexpr std::size_t kNameBytes = 2 * (NAME_UNITS + 1);

void PutName(std::string& out, const char16_t (&name)[NAME_UNITS + 1]) {
    std::uint8_t bytes[kNameBytes];
    for (int i = 0; i <= NAME_UNITS; ++i)
        WriteU16(bytes + 2 * i, static_cast<std::uint16_t>(name[i]));
    PutBytes(out, bytes, kNameBytes);
}

} // namespace

void PutObject(std::string& out, const OBJECT_STATE& object) {
    out.push_back(object.thread ? 1 : 0);
    PutU32(out, object.pid);
    PutU32(out, object.tid);
    out.push_back(static_cast<char>(object.count));
    out.push_back(static_cast<char>(object.suspended));
    for (std::uint64_t time : object.times)
        PutU64(out, time);
    if (object.thread) {
        std::uint8_t bytes[THREAD_ENTRY_SIZE];
        for (const THREAD_ENTRY& entry : object.entries) {
            EncodeThreadEntry(bytes, entry);
            PutBytes(out, bytes, THREAD_ENTRY_SIZE);
        }
        PutName(out, object.name);
    } else {
        std::uint8_t bytes[PROCESS_ENTRY_SIZE];
        for (const PROCESS_ENTRY& entry : object.process) {
            EncodeProcessEntry(bytes, entry);
            PutBytes(out, bytes, PROCESS_ENTRY_SIZE);
        }
    }
}

void PutDevice(std::string& out, const DEVICE_STATE& device) {
    std::uint8_t
        bytes[SYSTEM_INFO_SIZE > MEMORY_SAMPLE_SIZE ? SYSTEM_INFO_SIZE : MEMORY_SAMPLE_SIZE];
    for (const MEMORY_SAMPLE& sample : device.memory) {
        EncodeMemorySample(bytes, sample);
        PutBytes(out, bytes, MEMORY_SAMPLE_SIZE);
    }
    out.push_back(static_cast<char>(device.memory_count));
    EncodeSystemInfo(bytes, device.system);
    PutBytes(out, bytes, SYSTEM_INFO_SIZE);
    PutU32(out, static_cast<std::uint32_t>(device.processors));
    PutU64(out, device.now);
    PutU64(out, device.process_record_time);
    PutU64(out, device.thread_record_time);
    out.push_back(static_cast<char>(device.has_process_record));
    out.push_back(static_cast<char>(device.has_thread_record));
}

bool READER::Byte(std::uint8_t& out) {
    if (rest.empty())
        return false;
    out = static_cast<std::uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return true;
}

bool READER::Varint(std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        std::uint8_t byte = 0;
        if (!Byte(byte))
            return false;
        out |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

bool READER::Bytes(void* out, std::size_t count) {
    if (rest.size() < count)
        return false;
    std::memcpy(out, rest.data(), count);
    rest.remove_prefix(count);
    return true;
}

namespace {

bool GetU32(READER& in, std::uint32_t& out) {
    std::uint8_t bytes[4];
    if (!in.Bytes(bytes, 4))
        return false;
    out = ReadU32(bytes);
    return true;
}

bool GetU64(READER& in, std::uint64_t& out) {
    std::uint8_t bytes[8];
    if (!in.Bytes(bytes, 8))
        return false;
    out = ReadU64(bytes);
    return true;
}

} // namespace

bool READER::Object(OBJECT_STATE& out) {
    std::uint8_t kind = 0;
    if (!Byte(kind) || kind > 1 || !GetU32(*this, out.pid) || !GetU32(*this, out.tid) ||
        !Byte(out.count) || out.count > 2 || !Byte(out.suspended))
        return false;
    out.thread = kind == 1;
    for (std::uint64_t& time : out.times)
        if (!GetU64(*this, time))
            return false;
    if (out.thread) {
        std::uint8_t bytes[kNameBytes];
        for (THREAD_ENTRY& entry : out.entries) {
            if (!Bytes(bytes, THREAD_ENTRY_SIZE))
                return false;
            DecodeThreadEntry(bytes, entry);
        }
        if (!Bytes(bytes, kNameBytes))
            return false;
        for (int i = 0; i <= NAME_UNITS; ++i)
            out.name[i] = static_cast<char16_t>(ReadU16(bytes + 2 * i));
        out.name[NAME_UNITS] = 0;
        // A thread's entries name it and its process; a list built from them must agree.
        return out.entries[0].thread_id == out.tid && out.entries[0].process_id == out.pid;
    }
    std::uint8_t bytes[PROCESS_ENTRY_SIZE];
    for (PROCESS_ENTRY& entry : out.process) {
        if (!Bytes(bytes, PROCESS_ENTRY_SIZE))
            return false;
        DecodeProcessEntry(bytes, entry);
    }
    return out.tid == 0 && out.process[0].process_id == out.pid;
}

bool READER::Device(DEVICE_STATE& out) {
    std::uint8_t
        bytes[SYSTEM_INFO_SIZE > MEMORY_SAMPLE_SIZE ? SYSTEM_INFO_SIZE : MEMORY_SAMPLE_SIZE];
    for (MEMORY_SAMPLE& sample : out.memory) {
        if (!Bytes(bytes, MEMORY_SAMPLE_SIZE))
            return false;
        DecodeMemorySample(bytes, sample);
    }
    std::uint32_t processors = 0;
    if (!Byte(out.memory_count) || out.memory_count > 2 || !Bytes(bytes, SYSTEM_INFO_SIZE) ||
        !GetU32(*this, processors) || !GetU64(*this, out.now) ||
        !GetU64(*this, out.process_record_time) || !GetU64(*this, out.thread_record_time) ||
        !Byte(out.has_process_record) || !Byte(out.has_thread_record))
        return false;
    DecodeSystemInfo(bytes, out.system);
    out.processors = static_cast<std::int32_t>(processors);
    return true;
}

namespace {

// The object at the cursor takes its newest sample again, changed as the code says.
bool Rotate(READER& in, std::uint8_t code, std::uint64_t time, OBJECT_STATE& object) {
    std::uint64_t delta = 0;
    if (code != kRotateSame && !in.Varint(delta))
        return false;
    if (object.thread) {
        THREAD_ENTRY entry = object.entries[object.count];
        entry.cpu_time += static_cast<std::uint64_t>(UnZigZag(delta));
        if (code == kRotatePriority) {
            std::uint64_t priority = 0;
            if (!in.Varint(priority))
                return false;
            entry.priority =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.priority) +
                                          static_cast<std::uint32_t>(UnZigZag(priority)));
        }
        RotateIn(object.entries, object.times, object.count, entry, time);
        return true;
    }
    if (code == kRotatePriority)
        return false;
    PROCESS_ENTRY entry = object.process[object.count];
    entry.memory += static_cast<std::uint32_t>(UnZigZag(delta));
    RotateIn(object.process, object.times, object.count, entry, time);
    return true;
}

} // namespace

bool ApplyMoment(READER& in, std::uint64_t time, OBJECTS& objects, DEVICE_STATE& device,
                 std::string& error) {
    std::size_t cursor = 0;
    auto fail = [&error](const char* what) {
        error = what;
        return false;
    };
    for (;;) {
        std::uint8_t code = 0;
        if (!in.Byte(code))
            return fail("a moment ends early");
        switch (code) {
        case kEnd:
            return true;
        case kSkip: {
            std::uint64_t n = 0;
            if (!in.Varint(n) || n > objects.size() - cursor)
                return fail("a change passes the end of the list");
            cursor += n;
            break;
        }
        case kRotateSame: {
            std::uint64_t n = 0;
            if (!in.Varint(n) || n > objects.size() - cursor)
                return fail("a change passes the end of the list");
            for (std::uint64_t i = 0; i < n; ++i)
                Rotate(in, code, time, *objects[cursor++]);
            break;
        }
        case kRotate:
        case kRotatePriority:
            if (cursor >= objects.size() || !Rotate(in, code, time, *objects[cursor]))
                return fail("a sample does not fit its object");
            ++cursor;
            break;
        case kReplace:
        case kInsert: {
            auto object = std::make_unique<OBJECT_STATE>();
            if (!in.Object(*object))
                return fail("an object is cut short or malformed");
            if (code == kReplace) {
                if (cursor >= objects.size() || !SameKey(*objects[cursor], *object))
                    return fail("a replaced object is not the one in its place");
                objects[cursor] = std::move(object);
            } else {
                objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(cursor),
                               std::move(object));
            }
            ++cursor;
            break;
        }
        case kRemove:
            if (cursor >= objects.size())
                return fail("a removal passes the end of the list");
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(cursor));
            break;
        case kMarks: {
            std::uint8_t suspended = 0;
            char16_t name[NAME_UNITS + 1] = {};
            std::uint8_t bytes[kNameBytes];
            if (!in.Byte(suspended) || !in.Bytes(bytes, kNameBytes))
                return fail("a thread's marks are cut short");
            if (cursor >= objects.size() || !objects[cursor]->thread)
                return fail("marks for an object that is no thread");
            for (int i = 0; i < NAME_UNITS; ++i)
                name[i] = static_cast<char16_t>(ReadU16(bytes + 2 * i));
            objects[cursor]->suspended = suspended;
            std::memcpy(objects[cursor]->name, name, sizeof name);
            break;
        }
        case kTick:
            cursor = 0;
            break;
        case kDevice:
            if (!in.Device(device))
                return fail("the device's figures are cut short");
            break;
        default:
            return fail("an unknown change code");
        }
    }
}

DEVICE* BuildDevice(const OBJECTS& objects, const DEVICE_STATE& state, std::string& error) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const OBJECT_STATE& object = *objects[i];
        if ((i > 0 && !KeyBefore(*objects[i - 1], object)) ||
            (object.thread && (i == 0 || objects[i - 1]->pid != object.pid))) {
            error = "the objects are out of order or a thread has no process";
            return nullptr;
        }
    }
    DEVICE* device = DEVICE::Create(nullptr, 0, 0);
    std::memcpy(device->memory_samples, state.memory, sizeof state.memory);
    device->memory_sample_count = state.memory_count;
    device->system_info = state.system;
    device->clock.processors = state.processors;
    device->clock.now = state.now;
    device->clock.generation = 1;
    device->process_record_time = state.process_record_time;
    device->thread_record_time = state.thread_record_time;
    device->has_process_record = state.has_process_record != 0;
    device->has_thread_record = state.has_thread_record != 0;

    std::vector<OBJECT*> processes;
    std::vector<OBJECT*> threads;
    PROCESS* process = nullptr;
    auto close_process = [&] {
        if (process &&
            !process->threads.InsertNew(threads.data(), static_cast<int>(threads.size())))
            throw 0;
        threads.clear();
    };
    for (const auto& object : objects) {
        if (!object->thread) {
            close_process();
            process = PROCESS::Create(object->process[0], object->times[0], &device->clock);
            std::memcpy(process->samples, object->process, sizeof object->process);
            std::memcpy(process->sample_times, object->times, sizeof object->times);
            process->sample_count = object->count;
            processes.push_back(process);
            continue;
        }
        THREAD* thread = THREAD::Create(object->entries[0], object->times[0], process);
        std::memcpy(thread->samples, object->entries, sizeof object->entries);
        std::memcpy(thread->sample_times, object->times, sizeof object->times);
        thread->sample_count = object->count;
        thread->suspended = object->suspended;
        std::memcpy(thread->name, object->name, sizeof object->name);
        threads.push_back(thread);
        ++device->thread_count;
    }
    close_process();
    if (!device->processes.InsertNew(processes.data(), static_cast<int>(processes.size())))
        throw 0;
    return device;
}

std::uint32_t HeaderCheck(const std::uint8_t* header, const std::uint8_t* times,
                          std::size_t time_bytes) {
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * 16777619u;
    };
    mix(header, kChunkHeaderSize - 4);
    mix(times, time_bytes);
    return hash;
}

} // namespace lookback
