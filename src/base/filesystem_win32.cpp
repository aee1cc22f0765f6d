/*
 * Runs the file operations through the wide Win32 calls, to which 16-bit paths go without
 * conversion because wchar_t has 16 bits here. Operations that take a path refuse null first.
 * Failed hands GetLastError to NoteFileFailure and must run before another call replaces that
 * value. Reads and writes go in pieces of at most 1 GiB, since ReadFile and WriteFile take a
 * 32-bit count.
 */
#include "base/filesystem.h"

#include "base/native_path.h"
#include "base/string16.h"
#include "base/system_error.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

extern const char16_t kPathSeparator = u'\\';

bool NativePath(const char16_t* path, std::filesystem::path& out) {
    if (!path)
        return false;
    out = reinterpret_cast<const wchar_t*>(path);
    return true;
}

namespace {

const wchar_t* Wide(const char16_t* path) {
    return reinterpret_cast<const wchar_t*>(path);
}

// Notes the failure GetLastError describes; false, as the failed operation returns.
bool Failed() {
    NoteFileFailure(static_cast<int>(GetLastError()));
    return false;
}

} // namespace

std::string SystemErrorText(int code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast of a pointer to the pointer; LocalFree must release it. IGNORE_INSERTS leaves marks
    // such as "%1" alone, as no arguments are given for them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : std::string();
    LocalFree(text);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // A code the system has no text for still gives something to show, such as "error 12345".
    return message.empty() ? "error " + std::to_string(code) : message;
}

// ERROR_ALREADY_EXISTS gives false here, so MakeDirectory notes ERROR_DIRECTORY instead when a
// file holds the folder's name.
bool IsFileFailureWorthTelling(int code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

bool GetCurrentDirectoryPath(STRING& out) {
    out.Empty();
    std::vector<wchar_t> name(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(name.size()), name.data());
        if (length == 0) {
            return false;
        }
        // On success length leaves out the terminator and so is below the buffer size. For a path
        // of 300 characters the first call, with room for 261, returns 301; the buffer grows to
        // 302 and the second call returns 300. Looping also copes with a directory that changes
        // between the calls.
        if (length < name.size()) {
            break;
        }
        name.resize(length + 1); // length counts the terminator when the buffer was short
    }
    // Only a drive's root ("C:\") keeps its separator: without it, it would name the
    // drive's current directory instead.
    std::size_t length = wcslen(name.data());
    // "C:\work\" has length 8 and is cut to 7, while "C:\" with length 3 stays. Each cut moves the
    // terminator, since Assign is given only the pointer.
    while (length > 3 && name[length - 1] == L'\\') {
        name[--length] = 0;
    }
    out.Assign(reinterpret_cast<const char16_t*>(name.data()));
    return true;
}

bool MakeDirectory(const char16_t* path) {
    if (!path)
        return false;
    if (CreateDirectoryW(Wide(path), nullptr))
        return true;
    // The code is saved at once because GetFileAttributesW may replace the last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(Wide(path));
    // A file in the folder's place is worth telling; a folder already there is not.
    const bool file_in_place = error == ERROR_ALREADY_EXISTS &&
                               attributes != INVALID_FILE_ATTRIBUTES &&
                               !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    NoteFileFailure(file_in_place ? ERROR_DIRECTORY : static_cast<int>(error));
    return false;
}

namespace {

// One open, every byte, one close.
bool WriteToFile(const char16_t* path, DWORD access, DWORD disposition, const void* data,
                 std::size_t size) {
    if (!path)
        return false;
    // Share mode 0 makes the open fail while another handle to the file is in use, and keeps
    // others from opening it until CloseHandle.
    HANDLE file =
        CreateFileW(Wide(path), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed();
    const char* bytes = static_cast<const char*>(data);
    bool written = true;
    while (written && size > 0) {
        const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD put = 0;
        // A write that succeeds but takes fewer bytes than part also ends the loop, with false.
        written = (WriteFile(file, bytes, part, &put, nullptr) || Failed()) && put == part;
        bytes += put;
        size -= put;
    }
    // CloseHandle stands first so that the handle is released after a failed write too.
    return CloseHandle(file) && written;
}

} // namespace

bool AppendToExistingFile(const char16_t* path, const void* data, std::size_t size) {
    // FILE_APPEND_DATA without the general write right puts the data at the file's end;
    // OPEN_EXISTING fails for a missing file.
    return WriteToFile(path, FILE_APPEND_DATA, OPEN_EXISTING, data, size);
}

bool WriteWholeFile(const char16_t* path, const void* data, std::size_t size) {
    // CREATE_ALWAYS empties an existing file at opening, before the first byte is written.
    return WriteToFile(path, GENERIC_WRITE, CREATE_ALWAYS, data, size);
}

bool ReadWholeRegularFile(const char16_t* path, std::size_t size, std::string& out) {
    if (!path)
        return false;
    HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::size_t start = out.size();
    out.resize(start + size);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD part = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD got = 0;
        // A successful read of 0 bytes means the end of the file; without that test a file shorter
        // than size would loop forever.
        if (!ReadFile(file, out.data() + start + done, part, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    CloseHandle(file);
    if (done == size)
        return true;
    // A short read takes back the added room, so out holds what it held before the call.
    out.resize(start);
    return false;
}

bool RenameFile(const char16_t* from, const char16_t* to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail. No copying is
    // allowed for, so a move of a file to another volume fails.
    return from && to && (MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING) || Failed());
}
