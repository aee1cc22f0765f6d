#pragma once
// The remote writer's queue: request bodies kept in segment files of one folder until
// the receiver took them, so that an outage of the receiver or a restart of serve loses
// nothing the size allows. Beyond the size the oldest segment goes, its samples counted.
// Each record is checked when read; a damaged segment is skipped from the damage on,
// with a message, and never read past its end.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

class DISK_QUEUE {
public:
    // Creates `folder` if needed and takes what earlier runs left there, from where the
    // receiver stopped taking it. Throws std::runtime_error with the reason when the
    // folder cannot be used or another serve holds it. `messages` may be null.
    DISK_QUEUE(std::filesystem::path folder, std::uint64_t max_bytes, std::FILE* messages);
    ~DISK_QUEUE();
    DISK_QUEUE(const DISK_QUEUE&) = delete;
    DISK_QUEUE& operator=(const DISK_QUEUE&) = delete;

    // Appends one request body holding `samples` samples, dropping the oldest segments
    // while the files would exceed the size. A body that cannot be written (the disk is
    // full, or it alone exceeds the size) is dropped and counted.
    void Push(const std::string& body, std::uint32_t samples);
    // The oldest record not yet taken; false when there is none.
    bool Front(std::string& body, std::uint32_t& samples);
    // Marks the record Front gave as taken, remembered across restarts.
    void Pop();

    std::uint64_t Bytes() const { return bytes; }                    // of the segment files
    std::uint64_t PendingSamples() const { return pending_samples; } // not yet taken
    std::uint64_t DroppedSamples() const { return dropped_samples; } // for the size or damage

private:
    struct RECORD {
        std::uint64_t offset; // of the record's header in its segment
        std::uint32_t length; // of the body
        std::uint32_t samples;
    };
    struct SEGMENT {
        std::uint64_t number;
        std::uint64_t bytes = 0; // of the file
        std::vector<RECORD> records;
        std::size_t next = 0; // the first record not yet taken
    };

    std::filesystem::path SegmentPath(std::uint64_t number) const;
    void Load(std::uint64_t number, std::uint64_t taken_to);
    void StartSegment();
    void DropOldest();
    void SkipRest(SEGMENT& segment, const std::string& why);
    void SavePosition();
    void Say(const std::string& line);

    std::filesystem::path folder;
    std::uint64_t max_bytes;
    std::uint64_t segment_bytes; // a new segment is started past this
    std::FILE* messages;
    int lock_file = -1;
    int tail_file = -1;            // the newest segment, open for appending
    std::vector<SEGMENT> segments; // oldest first; the last is the one appended to
    std::uint64_t next_number = 1;
    std::uint64_t bytes = 0;
    std::uint64_t pending_samples = 0;
    std::uint64_t dropped_samples = 0;
    bool write_failed = false; // said once until a write succeeds again
};
