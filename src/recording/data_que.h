#pragma once
// One series of a recording kept as the body of a JavaScript array ("1.00", "2.50")
// in a scratch file of the recording folder, read back (and deleted) once at the end.
#include "base/filetime.h"
#include "base/string16.h"
#include "recording/que.h"
#include <cstdint>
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

// Appended items wait in a small buffer and go to the file in one open-append-close,
// so a recording with thousands of series never holds thousands of open files.
// The file exists from Reopen on (empty until the first flush).
class DATA_QUE : public QUE {
public:
    DATA_QUE(int capacity, const STRING& folder);
    ~DATA_QUE() override;

    // Starts a new, empty file in `folder` (ending with the separator). False, with no
    // file, when `folder` is empty or the file can't be created.
    bool Reopen(int capacity, const STRING& folder);

    void AppendTimeLabel(const SYSTEMTIME& time);
    void AppendReal(float value);
    // Appends items already written as text, each preceded by ", " (the first one's
    // is dropped when the queue has no item yet), straight to the file after any
    // buffered ones.
    void AppendItems(std::string_view items);
    void AppendUnsigned(std::uint32_t value);

    // The series text. The first request after appends reads the file back and deletes
    // it; later ones are empty until the next Reopen.
    STRING& TimeLabelsText();
    STRING& RealsText();
    STRING& UnsignedText();
    // RealsText as the bytes the file holds, without the detour through `text`: for
    // the report, which writes them as they are.
    std::string RealsBytes();
    void AppendRealsBytes(std::string& out);

    // Moves the buffered items into the file. False when the file can't take them.
    bool Flush();
    // True once bytes meant for the file could not be written or read back.
    bool HasFailed() const { return failed; }

    STRING text;
    STRING folder;
    STRING file_name;
    std::uint8_t first = 1; // nothing appended since the file was made or read back

private:
    bool ReadBack();
    // Appends the file's bytes to `bytes`.
    bool ReadBackBytes(std::string& bytes);
    // Opens an item (its separator) when the queue has a file; EndItem closes it.
    bool BeginItem();
    void EndItem();
    template <typename Item, typename Writer> STRING& TextOf(Writer write_item);

    std::string pending;        // appended, not yet in the file
    std::int64_t file_size = 0; // bytes in the file
    std::size_t flush_at;       // pending size that triggers a flush
    bool has_file = false;
    bool failed = false;
};
