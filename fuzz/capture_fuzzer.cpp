// Replays arbitrary bytes as a capture file, as `vexaro-cli replay` does: LoadCapture
// into a fresh device and recorder, the log and the report written, then the model
// questioned. Runs in a scratch directory of its own, emptied after every input.
#include "agent/device.h"
#include "ask_model.h"
#include "base/string16.h"
#include "controller/replay.h"
#include "model/process.h"
#include "recording/history.h"
#include "recording/history_owner.h"
#include "report/recording_report.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using FUZZ_OWNER = QUIET_REPORT_OWNER;

// A fresh scratch directory under TMPDIR, removed at exit when libFuzzer runs exit
// handlers (it does not always: scripts/fuzz.sh points TMPDIR into its build folder).
const fs::path& Scratch() {
    static const fs::path scratch = [] {
        std::string pattern = (fs::temp_directory_path() / "capture-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Scratch(), ignored);
        });
        return fs::path(pattern);
    }();
    return scratch;
}

// The recorder writes under the current directory; libFuzzer's corpus and artifact
// paths may be relative to the original one.
class IN_SCRATCH {
public:
    IN_SCRATCH() : original(fs::current_path()) { fs::current_path(Scratch()); }
    ~IN_SCRATCH() { fs::current_path(original); }

private:
    fs::path original;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = Scratch() / "fuzz[capture].vxr";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        std::abort();
    IN_SCRATCH in_scratch;
    FUZZ_OWNER owner;
    HISTORY history(&owner);
    DEVICE* device = DEVICE::Create(nullptr, 0, 0);
    STRING path;
    path.Assign(file.u16string().c_str(), static_cast<int>(file.u16string().size()));
    STRING folder;
    LoadCapture(owner, *device, path, history, folder);
    AskModel(*device);
    device->Release();
    std::error_code ignored;
    fs::remove_all(Scratch() / "logs", ignored);
    fs::remove(file, ignored);
    return 0;
}
