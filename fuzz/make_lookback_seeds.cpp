// Writes a seed corpus for lookback_fuzzer: small look-back files written from scripted
// devices (a few samples; a few chunks with an ended and a new process, names and a
// suspended thread; past a key chunk), and each file's chunks decompressed, as raw changes.
//   make_lookback_seeds <directory>
#include "agent/device.h"
#include "agent/record_writer.h"
#include "base/string16.h"
#include "lookback/format.h"
#include "lookback/writer.h"
#include "model/process.h"

#include <cstdio>
#include <string>
#include <vector>
#include <zstd.h>

namespace {

// Ignores its arguments, so the null context Feed registers with it is never dereferenced.
int NoMore(void*, void*, int) {
    return SOCKET_WOULD_BLOCK;
}

// Borrows the bytes, so their RecordWriter must outlive it. `at` never passes the size, which
// keeps the subtraction in FromFeed from wrapping.
struct FEED {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
};

int FromFeed(void* context, void* buffer, int capacity) {
    auto& feed = *static_cast<FEED*>(context);
    const std::size_t left = feed.bytes->size() - feed.at;
    if (left == 0)
        return SOCKET_WOULD_BLOCK;
    const std::size_t count = left < std::size_t(capacity) ? left : std::size_t(capacity);
    for (std::size_t i = 0; i < count; ++i)
        static_cast<std::uint8_t*>(buffer)[i] = (*feed.bytes)[feed.at + i];
    feed.at += count;
    return static_cast<int>(count);
}

// The FEED lives on this function's stack, so the device is switched to NoMore before returning;
// otherwise it would keep a dangling context.
void Feed(DEVICE& device, const RecordWriter& records) {
    FEED feed{&records.Bytes(), 0};
    device.SetReceiveSource(FromFeed, &feed);
    STRING error;
    device.Receive(error);
    device.SetReceiveSource(NoMore, nullptr);
}

std::string Written(int samples, int processes) {
    DEVICE* device = DEVICE::Create(nullptr, 0, 0);
    RecordWriter version;
    version.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(2));
    Feed(*device, version);
    LOOKBACK_WRITER writer;
    writer.OpenInMemory();
    for (int step = 0; step < samples; ++step) {
        RecordWriter records;
        // Stamps are in 100 ns units, so a step is one second: step 304, the last of the longest
        // seed, lies 304 seconds after the first.
        const MEMORY_SAMPLE memory[] = {
            MakeMemorySample(130'000'000'000'000'000ull + std::uint64_t(step) * 10'000'000, 40)};
        records.MemorySamples(memory);
        std::vector<PROCESS_ENTRY> entries;
        std::vector<THREAD_ENTRY> threads;
        for (int p = 0; p < processes; ++p) {
            // The first process changes its pid every five steps: 100 for steps 0 to 4, 101 for
            // steps 5 to 9, up to 160 at step 304, still below the second process's 200. Thread
            // 102 thereby passes from process 100 to process 101 at step 5.
            const std::uint32_t pid =
                100u * std::uint32_t(p + 1) + (p == 0 ? std::uint32_t(step / 5) : 0);
            entries.push_back(
                MakeProcessEntry(pid, 4096u * std::uint32_t(p + step % 3), u"seed.exe"));
            for (std::uint32_t t = 1; t <= 2; ++t)
                threads.push_back(MakeThreadEntry(pid + t, pid, std::uint64_t(step) * t * 1000,
                                                  step > samples / 2 ? 9 : 8));
        }
        records.ProcessSamples(entries);
        records.ThreadSamples(threads);
        // Every seed reaches step 2. Thread 201 belongs to pid 200, so in the one-process seed the
        // name refers to a thread that was not sampled.
        if (step == 2) {
            const THREAD_NAME_ENTRY names[] = {MakeThreadNameEntry(201, u"worker")};
            records.ThreadNames(names);
        }
        Feed(*device, records);
        // The change is made on the device itself, not by a record, so mark_generation is advanced
        // by hand. The three-sample seed ends before step 3 and the longest has one process, which
        // leaves the 25-sample seed.
        if (step == 3 && device->GetProcessCount(false) > 1) {
            device->GetProcess(1)->threads.GetThread(0)->suspended = 1;
            ++device->mark_generation;
        }
        writer.TickTakingNotes(*device);
    }
    writer.Close();
    device->Release();
    return writer.Bytes();
}

// `mode` becomes the first byte, by which the fuzzer picks its path: 0 for a file, 1 for raw
// changes. fclose runs even after a short write, and its failure counts, since buffered bytes may
// be written only then.
bool Save(const std::string& folder, const std::string& name, char mode, const std::string& bytes) {
    std::FILE* out = std::fopen((folder + "/" + name).c_str(), "wb");
    const std::string input = mode + bytes;
    const bool written = out && std::fwrite(input.data(), 1, input.size(), out) == input.size();
    return out && std::fclose(out) == 0 && written;
}

// The decompressed changes of each chunk of `file`.
std::vector<std::string> Changes(const std::string& file) {
    std::vector<std::string> all;
    for (std::size_t at = lookback::kFileHeaderSize;
         at + lookback::kChunkHeaderSize <= file.size();) {
        const auto* header = reinterpret_cast<const std::uint8_t*>(file.data() + at);
        const std::size_t times =
            lookback::MomentBytes(lookback::kVersion) * std::size_t(ReadU32(header + 8));
        const std::size_t packed = ReadU32(header + 12);
        std::string raw(ReadU32(header + 16), '\0');
        const std::size_t data = at + lookback::kChunkHeaderSize + times;
        if (data + packed > file.size())
            break;
        // A chunk that fails to decompress is left out, but the walk goes on, because the next
        // position comes from the header's sizes alone.
        if (!ZSTD_isError(ZSTD_decompress(raw.data(), raw.size(), file.data() + data, packed)))
            all.push_back(raw);
        at = data + packed;
    }
    return all;
}

} // namespace

// The directory must exist, since fopen creates none; files of the same name are overwritten.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_lookback_seeds <directory>\n");
        return 2;
    }
    const struct {
        const char* name;
        int samples;
        int processes;
    } seeds[] = {{"few", 3, 2}, {"chunks", 25, 3}, {"key", 305, 1}};
    for (const auto& seed : seeds) {
        const std::string file = Written(seed.samples, seed.processes);
        if (!Save(argv[1], std::string(seed.name) + ".vxl", 0, file))
            return 1;
        const std::vector<std::string> changes = Changes(file);
        for (std::size_t i = 0; i < changes.size() && i < 3; ++i)
            if (!Save(argv[1], std::string(seed.name) + "-changes-" + std::to_string(i), 1,
                      changes[i]))
                return 1;
    }
    return 0;
}
