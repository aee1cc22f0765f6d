// Reading a broken settings file: one line of 2M UTF-16 units without a carriage return,
// and the same bytes as 2,000 lines of 1,000 units. Both should cost the same per byte.
#include "base/fileio.h"
#include "base/string16.h"
#include "controller/config_file.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Writes a scratch file of UTF-16 text and times reading it back whole, line by line through
// FILEIO or through ReadConfig. The line length given to SCRATCH_FILE separates the cases: 1,000
// ends a line after that many units, while kUnits + 1 is never reached and leaves one line without
// an end. The file is made before the timed loop and removed when the benchmark function returns.
constexpr int kUnits = 2'000'000;

class SCRATCH_FILE {
public:
    explicit SCRATCH_FILE(int line_length) {
        path = fs::temp_directory_path() / ("vexaro-config-bench-" + std::to_string(getpid()) +
                                            "-" + std::to_string(line_length) + ".cfg");
        std::string bytes;
        // For 1,000 units a line this is 4,000,000 + 4 * 2,000 = 4,008,000 bytes; for kUnits + 1
        // the division gives 0.
        bytes.reserve(2 * kUnits + 4 * (kUnits / line_length));
        for (int i = 1; i <= kUnits; ++i) {
            bytes += "x";
            bytes += '\0';
            if (i % line_length == 0)
                bytes += std::string("\r\0\n\0", 4);
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        wide = FromNative(path.string());
    }
    ~SCRATCH_FILE() { fs::remove(path); }

    static STRING FromNative(const std::string& text) {
        STRING out;
        out.AssignAnsi(text.c_str());
        return out;
    }

    fs::path path;
    STRING wide;
};

void ReadAllLines(benchmark::State& state, int line_length) {
    SCRATCH_FILE file(line_length);
    for (auto _ : state) {
        FILEIO in;
        in.Open(file.wide.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING);
        STRING line;
        std::int64_t units = 0;
        for (;;) {
            const std::int32_t more = in.ReadLine(line, 1);
            // Added before `more` is tested, so that text delivered together with the final zero
            // return still counts.
            units += line.GetLength();
            line.Empty();
            if (!more)
                break;
        }
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(state.iterations() * 2 * std::int64_t{kUnits});
}

void BM_ReadLineOneHugeLine(benchmark::State& state) {
    ReadAllLines(state, kUnits + 1);
}
BENCHMARK(BM_ReadLineOneHugeLine)->Unit(benchmark::kMillisecond);

void BM_ReadLineShortLines(benchmark::State& state) {
    ReadAllLines(state, 1000);
}
BENCHMARK(BM_ReadLineShortLines)->Unit(benchmark::kMillisecond);

// Start-up on the broken file: the settings reader skips the line.
void BM_ReadConfigOneHugeLine(benchmark::State& state) {
    SCRATCH_FILE file(kUnits + 1);
    for (auto _ : state) {
        MONITOR_SETTINGS settings;
        benchmark::DoNotOptimize(ReadConfig(settings, file.wide.GetText()));
    }
}
BENCHMARK(BM_ReadConfigOneHugeLine)->Unit(benchmark::kMillisecond);

} // namespace
