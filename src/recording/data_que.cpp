#include "recording/data_que.h"

#include "base/filesystem.h"
#include "recording/number_text.h"
#include "recording/scratch_file.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

// Queues flush at sizes spread over 2..4 KiB so that thousands of series filling at
// the same pace do not all reach the disk in the same tick.
constexpr std::size_t kFlushBase = 2048;
constexpr std::size_t kFlushSpread = 2048;

std::size_t NextFlushSize() {
    static std::atomic<std::uint32_t> sequence{0};
    return kFlushBase + (sequence.fetch_add(1) * 397u) % kFlushSpread;
}

void WriteLabel(std::string& out, const SYSTEMTIME& time) {
    out.push_back('"');
    AppendCalendar(out, time, "/", "\\n", ":");
    out.push_back('"');
}

void WriteReal(std::string& out, float value) {
    out.push_back('"');
    AppendFixed2(out, static_cast<double>(value));
    out.push_back('"');
}

void WriteUnsigned(std::string& out, std::uint32_t value) {
    out.push_back('"');
    AppendInteger(out, value);
    out.push_back('"');
}

} // namespace

DATA_QUE::DATA_QUE(int capacity, const STRING& folder_path) : flush_at(NextFlushSize()) {
    Reopen(capacity, folder_path);
}

DATA_QUE::~DATA_QUE() {
    Flush();
    while (OBJECT* item = Pop())
        item->Release();
    Clear();
}

bool DATA_QUE::Reopen(int new_capacity, const STRING& folder_path) {
    capacity = new_capacity;
    if (folder_path.GetLength() == 0)
        return false;
    first = 1;
    folder = folder_path;
    file_name.Format(u"%s%c%llx.txt", folder, kPathSeparator,
                     static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    pending.clear();
    file_size = 0;
    has_file = CreateEmptyFile(file_name);
    return has_file;
}

bool DATA_QUE::BeginItem() {
    if (!has_file)
        return false;
    if (!first)
        pending.append(", ");
    return true;
}

void DATA_QUE::EndItem() {
    first = 0;
    if (pending.size() >= flush_at)
        Flush();
}

void DATA_QUE::AppendTimeLabel(const SYSTEMTIME& time) {
    if (BeginItem()) {
        WriteLabel(pending, time);
        EndItem();
    }
}

void DATA_QUE::AppendReal(float value) {
    if (BeginItem()) {
        WriteReal(pending, value);
        EndItem();
    }
}

void DATA_QUE::AppendUnsigned(std::uint32_t value) {
    if (BeginItem()) {
        WriteUnsigned(pending, value);
        EndItem();
    }
}

void DATA_QUE::AppendItems(std::string_view items) {
    if (!has_file || items.size() <= 2)
        return;
    if (first)
        items.remove_prefix(2);
    Flush();
    if (AppendToFile(file_name, items.data(), items.size()))
        file_size += static_cast<std::int64_t>(items.size());
    else
        failed = true;
    first = 0;
}

bool DATA_QUE::Flush() {
    if (!has_file || pending.empty())
        return !failed;
    if (AppendToFile(file_name, pending.data(), pending.size()))
        file_size += static_cast<std::int64_t>(pending.size());
    else
        failed = true;
    pending.clear();
    return !failed;
}

template <typename Item, typename Writer> STRING& DATA_QUE::TextOf(Writer write_item) {
    if (!first) {
        ReadBack();
        return text;
    }
    text.Empty();
    std::string items;
    while (OBJECT* object = Pop()) {
        if (const Item* item = dynamic_cast<const Item*>(object)) {
            if (!items.empty())
                items.append(", ");
            write_item(items, *item);
        }
        object->Release();
    }
    text.AssignAnsi(items.data(), static_cast<std::int32_t>(items.size()));
    return text;
}

STRING& DATA_QUE::TimeLabelsText() {
    return TextOf<TIME_LABEL_ITEM>(
        [](std::string& out, const TIME_LABEL_ITEM& item) { WriteLabel(out, item.time); });
}

STRING& DATA_QUE::RealsText() {
    return TextOf<REAL_ITEM>(
        [](std::string& out, const REAL_ITEM& item) { WriteReal(out, item.value); });
}

STRING& DATA_QUE::UnsignedText() {
    return TextOf<UNSIGNED_ITEM>(
        [](std::string& out, const UNSIGNED_ITEM& item) { WriteUnsigned(out, item.value); });
}

std::string DATA_QUE::RealsBytes() {
    std::string bytes;
    AppendRealsBytes(bytes);
    return bytes;
}

void DATA_QUE::AppendRealsBytes(std::string& out) {
    if (first) {
        const STRING& items = RealsText();
        for (std::int32_t i = 0; i < items.GetLength(); ++i)
            out.push_back(static_cast<char>(items.GetText()[i]));
    } else {
        ReadBackBytes(out);
    }
}

bool DATA_QUE::ReadBack() {
    std::string bytes;
    const bool read = ReadBackBytes(bytes);
    if (!bytes.empty())
        text.AssignAnsi(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return read;
}

bool DATA_QUE::ReadBackBytes(std::string& bytes) {
    Flush();
    text.Empty();
    first = 1;
    if (!has_file)
        return false;
    const bool read = ReadWholeFile(file_name, file_size, bytes);
    if (!read)
        failed = true;
    has_file = false;
    DeleteScratchFile(file_name);
    return read;
}
