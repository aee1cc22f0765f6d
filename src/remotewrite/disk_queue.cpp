/*
 * Keeps request bodies in numbered segment files until they are taken, so that they outlast the
 * process, within a limit on total bytes. Push appends a checked record to the newest segment,
 * Front reads the oldest one left, and Pop steps past it, removes used-up segments and saves the
 * position. Call Pop only once the record from Front is dealt with: one not yet popped is offered
 * again after a restart. When space runs out the oldest segment goes as a whole, and its samples
 * move from the pending to the dropped count.
 */
#include "remotewrite/disk_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Every segment starts with these 8 bytes, so its first record lies at offset 8; Load takes no
// records from a file without them.
constexpr char kSegmentMagic[8] = {'V', 'X', 'R', 'W', 'Q', 'S', 'G', '1'};
constexpr std::uint32_t kRecordMagic = 0x31445252; // "RRD1"
constexpr std::size_t kHeaderBytes = 16;           // magic, length, samples, check
// No body of ours comes near this; a length above it is damage, not a record.
constexpr std::uint32_t kMostBodyBytes = 64u << 20;
constexpr const char* kPositionName = "position";

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
    // not fit a signed int at that place.
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Covers the sample count and the body, so that neither is taken damaged.
std::uint32_t Check(std::uint32_t samples, const void* body, std::size_t length) {
    std::uint8_t count[4];
    Put32(count, samples);
    uLong crc = crc32(0L, count, 4);
    // Continues the sum begun over the count. The narrowing cast loses nothing, as the callers
    // keep bodies within kMostBodyBytes.
    return static_cast<std::uint32_t>(
        crc32(crc, static_cast<const Bytef*>(body), static_cast<uInt>(length)));
}

// True only when all `length` bytes were read: short reads are continued, and reaching the end of
// the file early is a failure. The offset is passed in each time, so the file's own position is
// neither used nor moved.
bool ReadAll(int file, void* into, std::size_t length, std::uint64_t offset) {
    auto* at = static_cast<std::uint8_t*>(into);
    while (length > 0) {
        const ssize_t got = pread(file, at, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Goes on after a partial write. On false, some of the bytes may already be in the file, and it is
// up to the caller to deal with them.
bool WriteAll(int file, const void* from, std::size_t length) {
    const auto* at = static_cast<const std::uint8_t*>(from);
    while (length > 0) {
        const ssize_t put = write(file, at, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// Segment files are named by their number in 16 hex digits, so that names sort as numbers.
bool SegmentNumber(const fs::path& path, std::uint64_t& number) {
    const std::string name = path.filename().string();
    if (name.size() != 20 || name.compare(16, 4, ".seg") != 0)
        return false;
    number = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = name[i];
        // Lower-case digits only, the way SegmentPath writes them: "000000000000001f.seg" is
        // number 31. Other files in the folder, such as the lock and the position, fail the tests
        // above.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        number = number << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
}

} // namespace

// A segment aims at an eighth of the limit, but at least 64 KiB and at most 32 MiB: a limit of 80
// MiB gives 10 MiB, one of 1 GiB gives 32 MiB. Since space is freed by whole segments, this also
// sets how much is lost at a time.
DISK_QUEUE::DISK_QUEUE(fs::path queue_folder, std::uint64_t most_bytes, std::FILE* message_file)
    : folder(std::move(queue_folder)), max_bytes(most_bytes),
      segment_bytes(std::clamp<std::uint64_t>(most_bytes / 8, 64 << 10, 32 << 20)),
      messages(message_file) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot make the folder \"" + folder.string() +
                                 "\": " + error.message());
    lock_file = open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_file < 0)
        throw std::runtime_error("cannot write in \"" + folder.string() +
                                 "\": " + std::strerror(errno));
    // Does not wait: a second process using the same folder fails at once. The lock lasts as long
    // as the file stays open, so the handle is kept until the destructor.
    if (flock(lock_file, LOCK_EX | LOCK_NB) != 0) {
        // Closed by hand, because the destructor does not run when the constructor throws.
        close(lock_file);
        throw std::runtime_error("\"" + folder.string() + "\" is the queue of another serve");
    }

    // Where the receiver stopped taking records: a segment number and an offset in it.
    std::uint64_t taken_segment = 0;
    std::uint64_t taken_to = 0;
    bool have_position = false;
    if (const int file = open((folder / kPositionName).c_str(), O_RDONLY | O_CLOEXEC); file >= 0) {
        // Eight bytes of segment number, eight of offset, four of check, as SavePosition writes
        // them. If the check fails, both numbers stay 0 and all segments are loaded from their
        // start.
        std::uint8_t position[20];
        if (ReadAll(file, position, sizeof position, 0) &&
            Get32(position + 16) == Check(0, position, 16)) {
            // The lowest byte is stored first, so reading starts from the highest: stored bytes 05
            // 01 followed by zeros give 0x0105, or 261.
            for (int i = 7; i >= 0; --i) {
                taken_segment = taken_segment << 8 | position[i];
                taken_to = taken_to << 8 | position[8 + i];
            }
            have_position = true;
        } else {
            Say("its position file is damaged: every record left is sent again");
        }
        close(file);
    }

    std::vector<std::uint64_t> numbers;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::uint64_t number = 0;
        if (entry.is_regular_file() && SegmentNumber(entry.path(), number))
            numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    // Never a number the position may name, so that a new segment is never taken for read.
    next_number = std::max(numbers.empty() ? 0 : numbers.back(), taken_segment) + 1;
    for (const std::uint64_t number : numbers) {
        if (have_position && number < taken_segment) {
            fs::remove(SegmentPath(number), error); // taken, but not yet removed
            continue;
        }
        // The saved offset applies only to the segment it names; later segments have not been
        // started on and are loaded from 0.
        Load(number, have_position && number == taken_segment ? taken_to : 0);
    }
    // A segment of an earlier run may end in a partial record: never append to it.
    StartSegment();
    // The limit may be smaller than in the run that wrote these files. The segment just started is
    // never dropped.
    while (bytes > max_bytes && segments.size() > 1)
        DropOldest();
}

DISK_QUEUE::~DISK_QUEUE() {
    if (tail_file >= 0)
        close(tail_file);
    if (lock_file >= 0)
        close(lock_file); // and with it the lock
}

fs::path DISK_QUEUE::SegmentPath(std::uint64_t number) const {
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.seg", static_cast<unsigned long long>(number));
    return folder / name;
}

void DISK_QUEUE::Say(const std::string& line) {
    if (messages)
        std::fprintf(messages, "vexaro-cli: remote-write queue %s: %s\n", folder.c_str(),
                     line.c_str());
}

// Reads the record headers (and checks every body) of one segment of an earlier run.
void DISK_QUEUE::Load(std::uint64_t number, std::uint64_t taken_to) {
    const fs::path path = SegmentPath(number);
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        Say("cannot read " + path.filename().string() + ": " + std::strerror(errno));
        return;
    }
    SEGMENT segment;
    segment.number = number;
    const off_t size = lseek(file, 0, SEEK_END);
    segment.bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    char magic[sizeof kSegmentMagic];
    std::string damage;
    // Records follow the magic without gaps, and the start of each is known only from the length
    // of the one before. That is why reading stops at the first damage, while the records ahead of
    // it are kept.
    std::uint64_t offset = sizeof magic;
    if (!ReadAll(file, magic, sizeof magic, 0) || std::memcmp(magic, kSegmentMagic, sizeof magic))
        damage = "it is not a queue segment";
    std::string body;
    while (damage.empty() && offset < segment.bytes) {
        std::uint8_t header[kHeaderBytes];
        // `offset` is below the size here, so the unsigned subtraction cannot wrap. Passing this
        // test makes the subtraction for the body further down valid as well.
        if (segment.bytes - offset < kHeaderBytes ||
            !ReadAll(file, header, sizeof header, offset)) {
            damage = "it ends inside a record";
            break;
        }
        const RECORD record{offset, Get32(header + 4), Get32(header + 8)};
        // The length is tested before it is used, so a damaged one cannot ask for a huge buffer.
        if (Get32(header) != kRecordMagic || record.length > kMostBodyBytes) {
            damage = "a record header is damaged";
            break;
        }
        if (segment.bytes - offset - kHeaderBytes < record.length) {
            damage = "it ends inside a record";
            break;
        }
        body.resize(record.length);
        if (!ReadAll(file, body.data(), body.size(), offset + kHeaderBytes) ||
            Check(record.samples, body.data(), body.size()) != Get32(header + 12)) {
            damage = "a record does not match its check";
            break;
        }
        segment.records.push_back(record);
        offset += kHeaderBytes + record.length;
    }
    close(file);
    // The smaller value is used because a file shorter than the magic has `offset` beyond its end:
    // for one of 3 bytes, 0 bytes are reported as skipped and not a wrapped number.
    if (!damage.empty())
        Say(path.filename().string() + " is damaged at byte " + std::to_string(offset) + " (" +
            damage + "): the " + std::to_string(segment.bytes - std::min(offset, segment.bytes)) +
            " bytes from there are skipped");
    // `taken_to` is where the first record not yet taken starts. With records at 8, 124 and 300
    // and a position of 124, the first is passed over and the second is next.
    while (segment.next < segment.records.size() && segment.records[segment.next].offset < taken_to)
        ++segment.next;
    for (std::size_t i = segment.next; i < segment.records.size(); ++i)
        pending_samples += segment.records[i].samples;
    // The size of the whole file, with taken and damaged parts, because the limit is about space
    // on disk.
    bytes += segment.bytes;
    segments.push_back(std::move(segment));
}

void DISK_QUEUE::StartSegment() {
    if (tail_file >= 0)
        close(tail_file);
    tail_file = -1;
    // The new segment is listed even when its file could not be made, since Push and SavePosition
    // rely on there being a last one. With no open file, Push drops what it is given.
    SEGMENT segment;
    segment.number = next_number++;
    const fs::path path = SegmentPath(segment.number);
    tail_file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (tail_file < 0 || !WriteAll(tail_file, kSegmentMagic, sizeof kSegmentMagic)) {
        Say("cannot write " + path.filename().string() + ": " + std::strerror(errno));
        write_failed = true;
    }
    segment.bytes = sizeof kSegmentMagic;
    bytes += segment.bytes;
    segments.push_back(std::move(segment));
}

// Callers make sure that another segment remains, so the one being appended to is never removed
// here. Records before `next` were already taken and do not count as dropped.
void DISK_QUEUE::DropOldest() {
    SEGMENT& oldest = segments.front();
    for (std::size_t i = oldest.next; i < oldest.records.size(); ++i) {
        pending_samples -= oldest.records[i].samples;
        dropped_samples += oldest.records[i].samples;
    }
    std::error_code error;
    fs::remove(SegmentPath(oldest.number), error);
    bytes -= oldest.bytes;
    // The saved position may now name a segment that is gone. That does no harm: the constructor
    // then loads the later ones from their start, which is right, as none of their records was
    // taken.
    segments.erase(segments.begin());
}

void DISK_QUEUE::Push(const std::string& body, std::uint32_t samples) {
    const std::uint64_t record_bytes = kHeaderBytes + body.size();
    // A record has to fit the limit together with its segment's magic. One that cannot is refused
    // here, before older records are dropped in vain.
    if (body.size() > kMostBodyBytes || record_bytes + sizeof kSegmentMagic > max_bytes) {
        dropped_samples += samples;
        Say("a request of " + std::to_string(body.size()) + " bytes exceeds the queue's size");
        return;
    }
    // A segment without records takes one of any accepted size, so a record larger than
    // `segment_bytes` gets a segment of its own instead of starting new ones without end.
    if (segments.back().bytes + record_bytes > segment_bytes && !segments.back().records.empty())
        StartSegment();
    // Comes after a new segment may have been started, since that adds to `bytes` and frees the
    // previous one for dropping. With a limit of 1,000,000, 990,000 in use and a record of 20,000,
    // dropping an oldest segment of 125,000 leaves 865,000 and makes room.
    while (bytes + record_bytes > max_bytes && segments.size() > 1)
        DropOldest();
    // Taken only now, because the two calls above change `segments` and could leave an earlier
    // reference dangling.
    SEGMENT& tail = segments.back();
    std::string record(kHeaderBytes, '\0');
    auto* header = reinterpret_cast<std::uint8_t*>(record.data());
    Put32(header, kRecordMagic);
    Put32(header + 4, static_cast<std::uint32_t>(body.size()));
    Put32(header + 8, samples);
    Put32(header + 12, Check(samples, body.data(), body.size()));
    record += body;
    if (tail_file < 0 || !WriteAll(tail_file, record.data(), record.size())) {
        // Reported once for a run of failures; the next record that is written clears the flag.
        if (!write_failed)
            Say(std::string("cannot write a segment (") + std::strerror(errno) +
                "): requests are dropped until it can");
        write_failed = true;
        dropped_samples += samples;
        // A partial record would hide every later one: cut it off.
        if (tail_file >= 0 && ftruncate(tail_file, static_cast<off_t>(tail.bytes)) != 0)
            StartSegment();
        return;
    }
    write_failed = false;
    // The size before this record is the record's offset, so it is noted before the size grows.
    // After the magic, the first record is at 8; with a body of 100 bytes the next is at 8 + 16 +
    // 100 = 124.
    tail.records.push_back({tail.bytes, static_cast<std::uint32_t>(body.size()), samples});
    tail.bytes += record_bytes;
    bytes += record_bytes;
    pending_samples += samples;
}

void DISK_QUEUE::SkipRest(SEGMENT& segment, const std::string& why) {
    Say(SegmentPath(segment.number).filename().string() + " is damaged (" + why +
        "): the rest of it is skipped");
    for (std::size_t i = segment.next; i < segment.records.size(); ++i) {
        pending_samples -= segment.records[i].samples;
        dropped_samples += segment.records[i].samples;
    }
    // Marks the segment as used up, so Front and Pop pass over it. Its file is left in place until
    // the segment reaches the front and is removed there.
    segment.next = segment.records.size();
}

// Leaves the record in the queue, so calling it again gives the same one until Pop. On false,
// `body` may hold the remains of a failed read.
bool DISK_QUEUE::Front(std::string& body, std::uint32_t& samples) {
    for (std::size_t s = 0; s < segments.size(); ++s) {
        SEGMENT& segment = segments[s];
        if (segment.next == segment.records.size())
            continue;
        const RECORD& record = segment.records[segment.next];
        const int file = open(SegmentPath(segment.number).c_str(), O_RDONLY | O_CLOEXEC);
        std::uint8_t header[kHeaderBytes];
        body.resize(record.length);
        const bool read = file >= 0 && ReadAll(file, header, sizeof header, record.offset) &&
                          ReadAll(file, body.data(), body.size(), record.offset + kHeaderBytes);
        if (file >= 0)
            close(file);
        // Checked again: the file may have been changed since it was written or loaded.
        if (!read || Get32(header + 12) != Check(record.samples, body.data(), body.size())) {
            SkipRest(segment, read ? "a record does not match its check" : "it cannot be read");
            // At 0 this wraps to the largest value and the loop's increment brings it back to 0,
            // which is well defined for an unsigned type.
            --s; // look at the same segment again: it is now taken to its end
            continue;
        }
        samples = record.samples;
        return true;
    }
    return false;
}

// Steps past the first record left, which is the one Front has just returned, as both search in
// the same order. With nothing left, it only tidies up and saves the position.
void DISK_QUEUE::Pop() {
    for (std::size_t s = 0; s < segments.size(); ++s) {
        SEGMENT& segment = segments[s];
        if (segment.next == segment.records.size())
            continue;
        pending_samples -= segment.records[segment.next].samples;
        ++segment.next;
        break;
    }
    // Segments taken to their end go, but the one appended to stays.
    while (segments.size() > 1 && segments.front().next == segments.front().records.size()) {
        std::error_code error;
        fs::remove(SegmentPath(segments.front().number), error);
        // The whole file's size is given back at once; taking single records does not lower
        // `bytes`.
        bytes -= segments.front().bytes;
        segments.erase(segments.begin());
    }
    SavePosition();
}

// Written aside and renamed over the old one, so that a crash leaves one or the other.
void DISK_QUEUE::SavePosition() {
    // Used when no record is left: the end of the newest segment, so that after a restart
    // everything up to there counts as taken. Otherwise the loop below finds the first record
    // still to be taken.
    std::uint64_t segment = segments.back().number;
    std::uint64_t offset = segments.back().bytes;
    for (const SEGMENT& s : segments)
        if (s.next < s.records.size()) {
            segment = s.number;
            offset = s.records[s.next].offset;
            break;
        }
    std::uint8_t position[20];
    for (int i = 0; i < 8; ++i) {
        position[i] = static_cast<std::uint8_t>(segment >> (8 * i));
        position[8 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    Put32(position + 16, Check(0, position, 16));
    const fs::path written = folder / "position.new";
    // Truncating clears whatever an interrupted save left behind under this name.
    const int file = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool saved = file >= 0 && WriteAll(file, position, sizeof position);
    if (file >= 0)
        close(file);
    // Renamed only after all bytes were written. If saving fails, the older position stays in
    // force, and after a restart some records are sent twice rather than lost.
    if (saved)
        std::rename(written.c_str(), (folder / kPositionName).c_str());
}
