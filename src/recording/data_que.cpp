/*
 * Builds a series as quoted items parted by commas, holding it in memory until all queues together
 * exceed a shared budget, then moving it piece by piece to a scratch file. Reals are kept as plain
 * floats in pages and spelled out only when other text follows or the queue is flushed or read.
 * The full text is therefore the file, then pending, then the held reals. An append ends with
 * Account and then Spill, which relies on the count being current. Reading back ends the series:
 * it deletes the file and closes the queue until Reopen.
 */
#include "recording/data_que.h"

#include "base/filesystem.h"
#include "base/number_text.h"
#include "recording/scratch_file.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <vector>

namespace {

// Queues over the budget write pieces of sizes spread over 2..4 KiB so that thousands
// of series filling at the same pace do not all reach the disk in the same tick.
constexpr std::size_t kFlushBase = 2048;
constexpr std::size_t kFlushSpread = 2048;

// Sum over all queues of what each last counted. Relaxed order is enough, as no other data is read
// on the strength of it.
std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> held_budget{DATA_QUE::kHeldBudget};

std::atomic<std::uint32_t> queue_sequence{0};

// The `sequence`th queue's share of a spread of `range` steps, so that queues made
// together are spread over all of it.
std::size_t Spread(std::uint32_t sequence, std::size_t range) {
    // 397 and 2048 share no factor, so with a range of 2048 any 2048 queues in a row get different
    // shares: queue 1 gets 397, queue 6 gets 2382 % 2048 = 334.
    return (sequence * 397u) % range;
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

DATA_QUE::DATA_QUE(int capacity, const STRING& folder_path) {
    const std::uint32_t sequence = queue_sequence.fetch_add(1);
    flush_at = kFlushBase + Spread(sequence, kFlushSpread);
    // Lies between half and all of kRealsPerLook, so that queues made together do not all reach
    // their first look on the same value.
    next_look = kRealsPerLook / 2 + Spread(sequence, kRealsPerLook / 2 + 1);
    Reopen(capacity, folder_path);
}

DATA_QUE::~DATA_QUE() {
    Forget();
    while (OBJECT* item = Pop())
        item->Release();
    Clear();
}

void DATA_QUE::SetHeldBudget(std::size_t bytes) {
    held_budget.store(bytes, std::memory_order_relaxed);
}

std::size_t DATA_QUE::HeldBytes() {
    return held_bytes.load(std::memory_order_relaxed);
}

void DATA_QUE::Account() {
    // Counts what is in use, not the capacity. Only the change goes into the shared sum: going
    // from 3000 to 500 takes 2500 off it.
    const std::size_t now = pending.size() + real_count * sizeof(float);
    if (now >= counted)
        held_bytes.fetch_add(now - counted, std::memory_order_relaxed);
    else
        held_bytes.fetch_sub(counted - now, std::memory_order_relaxed);
    counted = now;
}

void DATA_QUE::Forget() {
    // The window points into real_pages, so it closes before they are freed.
    CloseWindow();
    pending.clear();
    pending.shrink_to_fit();
    real_pages.clear();
    real_pages.shrink_to_fit();
    real_count = 0;
    Account();
    if (has_file)
        DeleteScratchFile(file_name);
    has_file = false;
    file_size = 0;
}

bool DATA_QUE::Reopen(int new_capacity, const STRING& folder_path) {
    capacity = new_capacity;
    // Has to come before file_name changes, as it deletes the old file by that name.
    Forget();
    open = folder_path.GetLength() > 0;
    if (!open)
        return false;
    first = 1;
    folder = folder_path;
    // The object's address keeps apart the names of queues that are alive at the same time.
    file_name.Format(u"%s%c%llx.txt", folder, kPathSeparator,
                     static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    return true;
}

bool DATA_QUE::BeginItem() {
    if (!open)
        return false;
    // Held reals came earlier than this item, so their text goes into pending first.
    SpellOutReals();
    if (!first)
        pending.append(", ");
    return true;
}

void DATA_QUE::EndItem() {
    first = 0;
    Account();
    Spill();
}

void DATA_QUE::Spill() {
    // A piece is a few KiB, or anything at all under a budget smaller than that.
    const std::size_t budget = held_budget.load(std::memory_order_relaxed);
    // Both must hold: with flush_at 2500, a queue holding 2600 bytes stays in memory while the sum
    // is within the budget.
    if (counted >= std::min(flush_at, budget) && HeldBytes() > budget)
        Flush();
}

void DATA_QUE::AppendHeldReals(std::string& out) const {
    for (std::size_t i = 0; i < real_count; ++i) {
        if (i > 0 || !reals_lead)
            out.append(", ");
        WriteReal(out, real_pages[i / kRealsPerPage][i % kRealsPerPage]);
    }
}

void DATA_QUE::SpellOutReals() {
    if (real_count == 0)
        return;
    AppendHeldReals(pending);
    // Moves the count over, so the sum of the two, which next_look is measured against, does not
    // change.
    reals_spelled += real_count;
    real_count = 0;
    CloseWindow();
}

void DATA_QUE::AppendTimeLabel(const SYSTEMTIME& time) {
    if (BeginItem()) {
        WriteLabel(pending, time);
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
    // Two characters or fewer can only be the separator, with no item behind it.
    if (!open || items.size() <= 2)
        return;
    SpellOutReals();
    // The text is expected to begin with a comma and a space, which the first item of a series
    // must not have.
    if (first)
        items.remove_prefix(2);
    pending.append(items);
    first = 0;
    Account();
    Spill();
}

void DATA_QUE::AppendReals(const float* values, std::size_t count) {
    if (!open || count == 0)
        return;
    // Held reals get their commas only when spelled out, by which time first is 0, so whether they
    // lead the text is noted now.
    if (real_count == 0)
        reals_lead = first != 0;
    while (count > 0) {
        const std::size_t page = real_count / kRealsPerPage;
        // Pages outlast spelling out and are filled again, so a new one is made only past the
        // last. Its floats start unset; those from real_count on are not read.
        if (page == real_pages.size())
            real_pages.push_back(std::make_unique_for_overwrite<float[]>(kRealsPerPage));
        const std::size_t at = real_count % kRealsPerPage;
        const std::size_t taken = std::min(count, kRealsPerPage - at);
        std::copy_n(values, taken, real_pages[page].get() + at);
        values += taken;
        count -= taken;
        real_count += taken;
    }
    first = 0;
    Account();
    Spill();
    // Runs before OpenWindow, which subtracts the reals so far from next_look: the unsigned
    // difference has to stay above 0.
    if (reals_spelled + real_count >= next_look)
        next_look = reals_spelled + real_count + kRealsPerLook;
    // Spill may have flushed and dropped pages, so the window is set only now.
    OpenWindow();
}

void DATA_QUE::OpenWindow() {
    CloseWindow();
    const std::size_t page = real_count / kRealsPerPage;
    // With no real held the next one must go through AppendReals, where reals_lead is set; without
    // a page there is nowhere to point.
    if (real_count == 0 || page == real_pages.size())
        return;
    // Ends at the page's end or the next look, whichever is nearer: 10 free places and 4 reals to
    // the look give room for 4.
    const std::size_t room = std::min<std::uint64_t>(kRealsPerPage - real_count % kRealsPerPage,
                                                     next_look - reals_spelled - real_count);
    real_next = real_pages[page].get() + real_count % kRealsPerPage;
    real_stop = real_next + room;
    assert(WindowInPlace());
}

bool DATA_QUE::WindowInPlace() const {
    if (real_next == real_stop)
        return true; // closed, or used up: the next value takes the long way
    const std::size_t page = real_count / kRealsPerPage;
    if (real_next == nullptr || real_stop == nullptr || page >= real_pages.size())
        return false;
    const float* start = real_pages[page].get();
    return real_next == start + real_count % kRealsPerPage && real_stop > real_next &&
           real_stop <= start + kRealsPerPage &&
           static_cast<std::uint64_t>(real_stop - real_next) <=
               next_look - reals_spelled - real_count;
}

bool DATA_QUE::Flush() {
    SpellOutReals();
    if (!open || pending.empty())
        return !failed;
    // The first piece makes the file: a series that never leaves memory leaves no file.
    const bool written = has_file ? AppendToFile(file_name, pending.data(), pending.size())
                                  : WriteNewFile(file_name, pending.data(), pending.size());
    if (written) {
        has_file = true;
        file_size += static_cast<std::int64_t>(pending.size());
    } else {
        // Outlasts this piece: a later Flush that writes well still returns false.
        failed = true;
    }
    // What went to the file leaves memory too: thousands of queues that each kept the
    // room of their largest piece would hold several times the budget.
    pending.clear();
    pending.shrink_to_fit();
    if (real_pages.size() > 1) {
        real_pages.resize(1);
        real_pages.shrink_to_fit();
    }
    Account();
    return !failed;
}

template <typename Item, typename Writer> STRING& DATA_QUE::TextOf(Writer write_item) {
    // An append of text or reals sets first to 0. Otherwise the items are objects queued on the
    // list; those of another type are skipped, but released all the same.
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
    text.Empty();
    // A later request then goes to the queued objects instead of the file.
    first = 1;
    if (!open)
        return false;
    bool read = true;
    if (has_file) {
        read = ReadWholeFile(file_name, file_size, bytes);
        if (!read)
            failed = true;
    }
    // Without the file's part, pending would be a series lacking its start, so nothing from memory
    // is added.
    if (read) {
        bytes.append(pending);
        AppendHeldReals(bytes);
    }
    Forget();
    // Read back once: later requests are empty until the next Reopen.
    open = false;
    return read;
}
