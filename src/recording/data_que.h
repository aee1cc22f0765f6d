#pragma once
// One series of a recording kept as the body of a JavaScript array ("1.00", "2.50"),
// read back once at the end. The series stays in memory while all queues together hold
// less than kHeldBudget bytes; beyond that each queue moves it to a scratch file of the
// recording folder as text in pieces of a few KiB, so a long recording of thousands of
// series stays bounded in memory and a short one touches no file at all. Values handed
// over as numbers stay numbers in memory, written as text once, on their way out.
#include "base/filetime.h"
#include "base/string16.h"
#include "recording/que.h"
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Payloads of in-memory queue items.
class TIME_LABEL_ITEM : public OBJECT {
public:
    SYSTEMTIME time = {};
};
class REAL_ITEM : public OBJECT {
public:
    float value = 0;
};
class UNSIGNED_ITEM : public OBJECT {
public:
    std::uint32_t value = 0;
};

// A piece goes to the file in one open-append-close, so a recording with thousands of
// series never holds thousands of open files. The file exists from the first piece on.
class DATA_QUE : public QUE {
public:
    // Bytes all queues of the process may hold in memory (kHeldBudget unless set
    // otherwise). Small enough that a live session reaches it within its first minutes
    // and stays the same size from then on; the pieces each queue gathers before its
    // file append come on top (a few KiB a series).
    static constexpr std::size_t kHeldBudget = std::size_t{4} << 20;
    static void SetHeldBudget(std::size_t bytes);
    static std::size_t HeldBytes();
    // Values appended inline between two looks at the budget. The first look comes after
    // 128 to 256 values, spread over the queues, so that queues filling at the same pace
    // do not all reach their files in the same tick.
    static constexpr std::size_t kRealsPerLook = 256;

    DATA_QUE(int capacity, const STRING& folder);
    ~DATA_QUE() override;

    // Starts a new, empty series whose file (if it needs one) goes into `folder`.
    // False when `folder` is empty: then appends are ignored.
    bool Reopen(int capacity, const STRING& folder);

    void AppendTimeLabel(const SYSTEMTIME& time);
    // A value in memory is a float until it is written out. Inline while the page being
    // filled has room: a recording appends one value per series every tick.
    void AppendReal(float value) {
        assert(WindowInPlace());
        if (real_next != real_stop) {
            *real_next++ = value;
            ++real_count;
            return;
        }
        AppendReals(&value, 1);
    }
    // Appends items already written as text, each preceded by ", " (the first one's
    // is dropped when the queue has no item yet).
    void AppendItems(std::string_view items);
    // Appends `count` values as AppendReal does.
    void AppendReals(const float* values, std::size_t count);
    void AppendUnsigned(std::uint32_t value);

    // The series text. The first request after appends reads it back (and deletes the
    // file); later ones are empty until the next Reopen.
    STRING& TimeLabelsText();
    STRING& RealsText();
    STRING& UnsignedText();
    // RealsText as bytes, without the detour through `text`: for the report, which
    // writes them as they are.
    std::string RealsBytes();
    void AppendRealsBytes(std::string& out);

    // Moves the items held in memory into the file. False when the file can't take them.
    bool Flush();
    // True once bytes meant for the file could not be written or read back.
    bool HasFailed() const { return failed; }
    // Bytes the queue has taken from the allocator for what it holds, used or not.
    std::size_t ReservedBytes() const {
        return pending.capacity() + real_pages.capacity() * sizeof(real_pages[0]) +
               real_pages.size() * kRealsPerPage * sizeof(float);
    }

    STRING text;
    STRING folder;
    STRING file_name;
    std::uint8_t first = 1; // nothing appended since the file was made or read back

private:
    bool ReadBack();
    // Writes the values held as numbers into `out` as items, after what is there.
    void AppendHeldReals(std::string& out) const;
    // Moves the values held as numbers into `pending` as text, so that items appended
    // after them follow them.
    void SpellOutReals();
    // Keeps the held text within the budget: writes it to the file once it is a
    // piece worth a file append and all queues hold too much.
    void Spill();
    // Drops the held text and the file.
    void Forget();
    // Brings the process-wide count of held bytes up to date with `pending`.
    void Account();
    // Appends the file's bytes to `bytes`.
    bool ReadBackBytes(std::string& bytes);
    // Opens an item (its separator) when the queue has a file; EndItem closes it.
    bool BeginItem();
    void EndItem();
    template <typename Item, typename Writer> STRING& TextOf(Writer write_item);

    // Values in pages of a fixed size that never move once written: a series grows
    // without copying what it holds, and every page is the same size for the allocator.
    static constexpr std::size_t kRealsPerPage = 256;
    // Lets AppendReal write inline up to the end of the page or the next look.
    void OpenWindow();
    void CloseWindow() { real_next = real_stop = nullptr; }
    // The window, when open, starts at the slot of value real_count and ends within its
    // page, no later than the next look.
    bool WindowInPlace() const;

    std::string pending; // appended, not yet in the file
    // Appended after `pending`, not yet written as text: real_count values in real_pages
    // (pages beyond them are kept for the next ones).
    std::vector<std::unique_ptr<float[]>> real_pages;
    std::size_t real_count = 0;
    std::uint64_t reals_spelled = 0; // values spelled out as text so far
    std::uint64_t next_look;         // reals_spelled + real_count at the next look
    float* real_next = nullptr;      // where AppendReal writes inline, up to real_stop
    float* real_stop = nullptr;
    bool reals_lead = false;    // the first held value is the queue's first item: no separator
    std::int64_t file_size = 0; // bytes in the file
    std::size_t counted = 0;    // bytes held (pending and reals) as held_bytes counts them
    std::size_t flush_at;       // held bytes worth a file append
    bool open = false;          // has a folder: takes appends
    bool has_file = false;
    bool failed = false;
};
