/*
 * Turns 16-bit paths into UTF-8 names and runs file operations on them through POSIX calls. A path
 * that does not encode ends the operation before the system is asked. Writing and reading share
 * OpenRegular, which gives a descriptor of a regular file or -1; the caller then loops over
 * partial transfers and closes it. Failed passes errno to NoteFileFailure, so it has to run before
 * another call can change errno.
 */
#include "base/filesystem.h"

#include "base/native_path.h"
#include "base/string16.h"
#include "base/system_error.h"
#include "base/utf8.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// A const at namespace scope has internal linkage by default; extern lets other source files link
// to it.
extern const char16_t kPathSeparator = u'/';

// Names go to the system as UTF-8 bytes, by the lone-surrogate rule of base/utf8.h, which
// std::filesystem's own conversion of 16-bit text does not know.
bool NativePath(const char16_t* path, std::filesystem::path& out) {
    std::string name;
    if (!EncodeUtf8(path, name))
        return false;
    out = std::move(name);
    return true;
}

namespace {

// Notes the failure errno describes; false, as the failed operation returns.
bool Failed() {
    NoteFileFailure(errno);
    return false;
}

} // namespace

std::string SystemErrorText(int code) {
    return std::system_category().message(code);
}

// EEXIST is not in the list, so an existing folder gives false; MakeDirectory swaps it for
// ENOTDIR, which is listed, when something else holds the name.
bool IsFileFailureWorthTelling(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
    case EIO:
        return true;
    default:
        return false;
    }
}

bool GetCurrentDirectoryPath(STRING& out) {
    out.Empty();
    std::vector<char> name(4096);
    while (!::getcwd(name.data(), name.size())) {
        // The buffer doubles on ERANGE from 4096 bytes up to 1 MiB, eight doublings; another
        // error, or ERANGE at that size, fails with out left empty.
        if (errno != ERANGE || name.size() >= (1u << 20)) {
            return false;
        }
        name.resize(name.size() * 2);
    }
    std::string path(name.data());
    // Stopping at one character keeps the root "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    DecodeUtf8(path.c_str(), out);
    return true;
}

bool MakeDirectory(const char16_t* path) {
    std::string name;
    if (!EncodeUtf8(path, name))
        return false;
    if (::mkdir(name.c_str(), 0777) == 0)
        return true;
    // A file in the folder's place is worth telling; a folder already there is not.
    struct stat info;
    // stat follows links, so a symbolic link to a folder counts as a folder.
    if (errno == EEXIST && ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        errno = ENOTDIR;
    return Failed();
}

namespace {

// One open, every byte, one close, on a regular file only. O_NONBLOCK: a FIFO put in
// the file's place must not hang the recorder.
int OpenRegular(const std::string& name, int flags) {
    int fd;
    do {
        // The mode matters only when flags hold O_CREAT, and the umask narrows it.
        fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Failed();
        return -1;
    }
    struct stat info;
    // Asking the descriptor, not the name, checks the very file that was opened, even if the name
    // has since been given to another.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteRegularFile(const char16_t* path, int flags, const void* data, std::size_t size) {
    std::string name;
    if (!EncodeUtf8(path, name))
        return false;
    const int fd = OpenRegular(name, flags);
    if (fd < 0)
        return false;
    bool written = true;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            written = Failed();
            break;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    // close comes first so that it runs after a failed write too; its own failure also makes the
    // result false.
    return (::close(fd) == 0 || Failed()) && written;
}

} // namespace

bool AppendToExistingFile(const char16_t* path, const void* data, std::size_t size) {
    // Without O_CREAT a missing file fails instead of being made.
    return WriteRegularFile(path, O_WRONLY | O_APPEND, data, size);
}

bool WriteWholeFile(const char16_t* path, const void* data, std::size_t size) {
    // O_TRUNC empties the file at opening, so a write that fails later leaves it short and the old
    // content gone.
    return WriteRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, data, size);
}

bool ReadWholeRegularFile(const char16_t* path, std::size_t size, std::string& out) {
    std::string name;
    if (!EncodeUtf8(path, name))
        return false;
    const int fd = OpenRegular(name, O_RDONLY);
    if (fd < 0)
        return false;
    // The bytes go after what out already holds. With 10 bytes in out, size 100 and a file of 60,
    // the read ends early and out shrinks back to its 10.
    const std::size_t start = out.size();
    out.resize(start + size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out.data() + start + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done == size)
        return true;
    out.resize(start);
    return false;
}

bool RenameFile(const char16_t* from, const char16_t* to) {
    std::string source;
    std::string target;
    return EncodeUtf8(from, source) && EncodeUtf8(to, target) &&
           (std::rename(source.c_str(), target.c_str()) == 0 || Failed());
}
