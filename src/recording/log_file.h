#pragma once
// The recorder's UTF-16 log files (log.csv, logth.csv and their "~" companions),
// written little-endian without byte-order mark, each piece in one write.
#include "base/fileio.h"
#include "base/string16.h"
#include <string>
#include <string_view>

class LOG_FILE {
public:
    // Takes the existing file, else creates it; exclusive access, position at the start.
    bool OpenForWriting(const STRING& path);
    // OpenForWriting, then to the end.
    bool OpenForAppend(const STRING& path);
    // An existing file only.
    bool OpenForReading(const STRING& path);
    // Flushes waiting rows (see BufferRows) and closes; false when rows were lost.
    bool Close();
    bool IsOpen() const { return file.IsOpen(); }
    // From now on rows wait in memory until `bytes` of them are there, then go out in one
    // write: for a replay, whose many ticks follow each other at once. A row that can't
    // be written takes the rows waiting with it.
    void BufferRows(std::size_t bytes);
    static constexpr std::size_t kRowBuffer = std::size_t{64} << 10;
    // OpenForAppend unless already open; with `buffer_rows`, BufferRows(kRowBuffer).
    bool KeepAppending(const STRING& path, bool buffer_rows);
    // Writes the waiting rows; false (and they are dropped) when they could not be.
    bool Flush();

    // False unless every byte was written.
    bool WriteText(const std::u16string& text);
    // WriteText of one row, which is whole or, when it could not be written (a full
    // disk), not there at all: the rows before it stay readable.
    bool WriteRow(const std::u16string& row);
    // The same for a row already in bytes.
    bool WriteRowBytes(const std::string& row);
    // Makes the file hold exactly `bytes`.
    bool RewriteBytes(const std::string& bytes);
    bool AppendText(const char16_t* text);
    // Makes the file hold exactly `text`.
    bool Rewrite(const std::u16string& text);
    // Makes the file hold its first `kept` bytes, then `bytes`: a header that only grows
    // costs its new titles, not its whole length again.
    bool ReplaceTailBytes(std::size_t kept, std::string_view bytes);
    bool ReplaceTail(std::size_t kept, const std::u16string& text);
    // Copies the rest of `source` to the end of this file.
    bool AppendAllOf(LOG_FILE& source);

private:
    bool WriteBytes(const void* bytes, std::size_t size);
    // Cuts off what the last write put before it failed; false.
    bool TakeBackPartialWrite();

    bool WriteRowOrWait(const char* bytes, std::size_t size);

    std::size_t last_written = 0; // bytes put by the last WriteBytes
    std::size_t buffer_limit = 0;
    std::string waiting; // rows not yet written

    FILEIO file;
};

// The file that holds a log's data rows until the recording closes: its name and "~".
STRING CompanionPath(const STRING& log_path);
