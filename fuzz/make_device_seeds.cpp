// Writes a seed corpus for device_fuzzer: valid agent conversations of a few KiB,
// each behind a control header (see fuzz_input.h).
//   make_device_seeds <directory>
#include "agent/record_writer.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Appends one memory record, then the process and thread records, all for the time `now`.
void WriteSample(RecordWriter& out, std::mt19937& random, std::uint64_t now, int processes,
                 int threads_per_process) {
    const MEMORY_SAMPLE memory[] = {MakeMemorySample(now, random() % 101)};
    out.MemorySamples(memory);
    std::vector<PROCESS_ENTRY> process_entries;
    std::vector<THREAD_ENTRY> thread_entries;
    for (int p = 0; p < processes; ++p) {
        // Identifiers follow from the index: process 0 is 0x100 with threads 0x101, 0x102 and so
        // on, process 1 is 0x200 with threads from 0x201. The names in Conversation are tied to
        // this scheme.
        std::uint32_t pid = 0x100 * (p + 1);
        process_entries.push_back(MakeProcessEntry(pid, random() % 100000, u"proc.exe"));
        for (int t = 0; t < threads_per_process; ++t)
            thread_entries.push_back(
                MakeThreadEntry(pid + t + 1, pid, now / 4 + random() % 1000, 251 - t));
    }
    out.ProcessSamples(process_entries);
    out.ThreadSamples(thread_entries);
}

// Builds the agent's side of a connection: settings and version, then three samples, each followed
// by a keep-alive. The seed picks the variant through remainders and also starts the random
// generator.
std::vector<std::uint8_t> Conversation(int seed) {
    std::mt19937 random(seed);
    RecordWriter out;
    out.AgentSettings(100, 1000, seed % 2);
    // Seeds 6, 13 and 20 of the 24 announce 150 instead of PROTOCOL_VERSION.
    out.VersionInfo(seed % 7 == 6 ? 150 : PROTOCOL_VERSION, MakeSystemInfo(1 + seed % 4));
    const int processes = 1 + seed % 4;
    const int threads = 1 + seed % 3;
    for (int step = 1; step <= 3; ++step) {
        WriteSample(out, random, step * 10'000'000ull, processes, threads);
        // Names are sent once, after the first sample. 0x202 exists only with at least two
        // processes of two threads: seed 1 has it, while seed 0 names a thread that no sample
        // contains.
        if (step == 1) {
            const THREAD_NAME_ENTRY names[] = {MakeThreadNameEntry(0x101, u"main"),
                                               MakeThreadNameEntry(0x202, u"worker")};
            out.ThreadNames(names);
        }
        out.KeepAlive();
    }
    // Seeds 4, 9, 14 and 19 end with this record.
    if (seed % 5 == 4)
        out.ClientsFull(10);
    return out.Bytes();
}

// Builds the header that ParseFuzzInput reads. Every third seed limits the buffer: seed 3 gives
// byte 7, whose low bit is set and whose upper bits are 3, so 256 + 64 * 3 = 448 bytes.
std::vector<std::uint8_t> Control(int seed) {
    std::vector<std::uint8_t> control = {std::uint8_t(seed % 3 == 0 ? 1 + 2 * (seed % 40) : 0)};
    // The second set means receives of 128, 1, 17 and 6 bytes, with the tick ending after the 1
    // and the 6. The third delivers one byte at a time, and the empty set leaves the sizes
    // unrestricted by chunks.
    const std::uint8_t chunk_sets[][4] = {{}, {0x7F, 0x80, 0x10, 0x85}, {0x00}, {0x3F, 0xFF}};
    // Must match the used length of each set above, since the rows are padded to four bytes.
    const std::uint8_t counts[] = {0, 4, 1, 2};
    const int set = seed % 4;
    control.push_back(counts[set]);
    control.insert(control.end(), chunk_sets[set], chunk_sets[set] + counts[set]);
    return control;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    for (int seed = 0; seed < 24; ++seed) {
        std::vector<std::uint8_t> bytes = Control(seed);
        std::vector<std::uint8_t> stream = Conversation(seed);
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        std::string path = std::string(argv[1]) + "/seed-" + std::to_string(seed);
        // The directory must already exist, because fopen does not create it.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            std::perror(path.c_str());
            return 1;
        }
        std::fclose(file);
    }
    return 0;
}
