// FILEIO on POSIX: open(2) with the Windows creation dispositions, and "no sharing"
// as an advisory exclusive flock held for as long as the file is open.
#include "base/fileio.h"

#include "base/system_error.h"
#include "base/utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Numbered as FILEIO::Disposition returns them. That function ORs its values, so create-new with
// create-always (1 | 2) arrives as 3, open existing.
enum Disposition { kCreateNew = 1, kCreateAlways, kOpenExisting, kOpenAlways, kTruncateExisting };

// O_TRUNC is left out on purpose: it would empty the file during open, before Prepare has the
// lock.
int CreationFlags(int disposition) {
    switch (disposition) {
    case kCreateNew:
        return O_CREAT | O_EXCL;
    case kCreateAlways:
    case kOpenAlways:
        return O_CREAT;
    default:
        return 0;
    }
}

int AccessFlags(std::int32_t access) {
    if ((access & FILEIO_READ) && (access & FILEIO_WRITE)) {
        return O_RDWR;
    }
    // With neither access bit the file opens read-only, yet Read and Write both refuse, as they
    // test the granted bits.
    return (access & FILEIO_WRITE) ? O_WRONLY : O_RDONLY;
}

int OpenRetrying(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Truncation waits until the lock is held, so that a file another opener holds keeps
// its content. Only regular files are accepted; O_NONBLOCK keeps a FIFO from blocking.
bool Prepare(int fd, int disposition) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // LOCK_NB makes a file held elsewhere fail at once instead of waiting for its holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // O_NONBLOCK was needed only for the open itself; the other status flags are kept.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        return false;
    }
    const bool truncate = disposition == kCreateAlways || disposition == kTruncateExisting;
    return !truncate || ::ftruncate(fd, 0) == 0;
}

} // namespace

std::int32_t FILEIO::Open(const char16_t* path, std::int32_t flags) {
    const int disposition = Disposition(flags);
    // An object that is already open keeps its current file. The range test also rejects mixed
    // modes such as open-existing with open-always, 3 | 4 = 7.
    if (IsOpen() || !path || disposition < kCreateNew || disposition > kTruncateExisting) {
        return 0;
    }
    const std::int32_t granted = flags & (FILEIO_READ | FILEIO_WRITE);
    if (disposition == kTruncateExisting && !(granted & FILEIO_WRITE)) {
        return 0; // truncating needs write access, as on Windows
    }
    std::string name;
    if (!EncodeUtf8(path, name)) {
        return 0;
    }
    // Create-always without write access still empties the file; the handle needs write
    // access for that, but Write stays refused.
    const std::int32_t needed = disposition == kCreateAlways ? granted | FILEIO_WRITE : granted;
    // O_CLOEXEC matters for the lock too: a descriptor inherited by an executed program would keep
    // the flock alive after Close.
    const int fd = OpenRetrying(name.c_str(), AccessFlags(needed) | CreationFlags(disposition) |
                                                  O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        NoteFileFailure(errno);
        return 0;
    }
    if (!Prepare(fd, disposition)) {
        ::close(fd);
        return 0;
    }
    handle = fd;
    access = granted;
    return 1;
}

void FILEIO::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(handle));
        // The reset makes a second Close, such as the destructor's, do nothing.
        handle = kNoHandle;
        access = 0;
    }
}

std::int32_t FILEIO::Read(void* buffer, std::int32_t count) {
    if (!IsOpen() || !buffer || count <= 0 || !(access & FILEIO_READ)) {
        return 0;
    }
    ssize_t got;
    do {
        got = ::read(static_cast<int>(handle), buffer, static_cast<std::size_t>(count));
    } while (got < 0 && errno == EINTR);
    // An error and the end of the file both give 0, and a result below `count` is no proof of the
    // end.
    return got < 0 ? 0 : static_cast<std::int32_t>(got);
}

std::int32_t FILEIO::Write(const void* buffer, std::int32_t count) {
    if (!IsOpen() || !buffer || count <= 0 || !(access & FILEIO_WRITE)) {
        return 0;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    std::int32_t written = 0;
    // One write may take only part of the data: if 100 of 300 bytes go out, the next round offers
    // the remaining 200. After a failure the caller gets the count written so far.
    while (written < count) {
        const ssize_t put = ::write(static_cast<int>(handle), bytes + written,
                                    static_cast<std::size_t>(count - written));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A return of 0 sets no errno, so it is noted as a full disk.
            NoteFileFailure(put < 0 ? errno : ENOSPC);
            break;
        }
        written += static_cast<std::int32_t>(put);
    }
    return written;
}

std::int64_t FILEIO::CopyFrom(FILEIO& source, std::int64_t count) {
    if (!IsOpen() || !source.IsOpen() || count <= 0 || !(access & FILEIO_WRITE) ||
        !(source.access & FILEIO_READ)) {
        return -2;
    }
#ifdef __linux__
    ssize_t copied;
    do {
        // Null offsets make the system use and advance both file positions, so a caller can go on
        // after a partial copy by calling again.
        copied =
            ::copy_file_range(static_cast<int>(source.handle), nullptr, static_cast<int>(handle),
                              nullptr, static_cast<std::size_t>(count), 0);
    } while (copied < 0 && errno == EINTR);
    if (copied >= 0) {
        return copied;
    }
    // These codes mean that this kind of copy isn't available here, for instance between two file
    // systems, so the caller is sent to Read and Write; other errors count as real failures.
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) {
        return -1;
    }
    NoteFileFailure(errno);
    return -2;
#else
    return -1;
#endif
}

// Origin 0 is the start, 1 the current position, 2 the end. Success gives 1, not the new position.
// ReadLine depends on negative distances from origin 1 to return unused bytes.
std::int32_t FILEIO::Seek(std::int32_t distance, std::int32_t origin) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!IsOpen() || origin < 0 || origin > 2) {
        return -1;
    }
    return ::lseek(static_cast<int>(handle), distance, kWhence[origin]) < 0 ? -1 : 1;
}

std::int32_t FILEIO::SetEnd() {
    if (!IsOpen() || !(access & FILEIO_WRITE)) {
        return 0;
    }
    const int fd = static_cast<int>(handle);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    // Cuts the file at the current position, or extends it with zero bytes when the position lies
    // past the end.
    return (position >= 0 && ::ftruncate(fd, position) == 0) ? 1 : 0;
}
