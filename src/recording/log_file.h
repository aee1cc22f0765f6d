#pragma once
// The recorder's UTF-16 log files (log.csv, logth.csv and their "~" companions),
// written little-endian without byte-order mark, each piece in one write.
#include "base/fileio.h"
#include "base/string16.h"
#include <string>

class LOG_FILE {
public:
    // Takes the existing file, else creates it; exclusive access, position at the start.
    bool OpenForWriting(const STRING& path);
    // OpenForWriting, then to the end.
    bool OpenForAppend(const STRING& path);
    // An existing file only.
    bool OpenForReading(const STRING& path);
    void Close() { file.Close(); }
    bool IsOpen() const { return file.IsOpen(); }

    // False unless every byte was written.
    bool WriteText(const std::u16string& text);
    // WriteText of one row, which is whole or, when it could not be written (a full
    // disk), not there at all: the rows before it stay readable.
    bool WriteRow(const std::u16string& row);
    bool AppendText(const char16_t* text);
    // Makes the file hold exactly `text`.
    bool Rewrite(const std::u16string& text);
    // Copies the rest of `source` to the end of this file.
    bool AppendAllOf(LOG_FILE& source);

private:
    bool WriteBytes(const void* bytes, std::size_t size);

    std::size_t last_written = 0; // bytes put by the last WriteBytes

    FILEIO file;
};

// The file that holds a log's data rows until the recording closes: its name and "~".
STRING CompanionPath(const STRING& log_path);
