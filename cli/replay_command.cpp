#include "agent/capture.h"
#include "agent/device.h"
#include "base/filesystem.h"
#include "cli_view.h"
#include "commands.h"
#include "interrupt.h"
#include "recording/history.h"
#include "recording/history_owner.h"
#include "session.h"
#include "terminal_progress.h"

namespace {

// Owner of a replay's recorder: progress on the terminal, errors on standard error.
class REPLAY_OWNER : public HISTORY_OWNER {
public:
    std::unique_ptr<PROGRESS> OpenProgress() override {
        return std::make_unique<TERMINAL_PROGRESS>(stderr);
    }
    void ShowError(const STRING& text) override {
        std::fprintf(stderr, "vexaro-cli: %s\n", Utf8(text).c_str());
    }
};

} // namespace

int RunReplay(const CLI_OPTIONS& options) {
    const STRING path = FromUtf8(options.file);
    if (path.GetLength() == 0 || GetFileSizeBytes(path.GetText()) < 0) {
        std::fprintf(stderr, "vexaro-cli: cannot open the capture file \"%s\"\n",
                     options.file.c_str());
        return EXIT_FAILED;
    }
    REPLAY_OWNER owner;
    HISTORY history(&owner);
    DEVICE* device = DEVICE::Create(nullptr, 0, 0);
    STRING folder;
    const int replayed = LoadCapture(owner, *device, path, history, folder);
    device->Release();
    if (!replayed || folder.GetLength() == 0) {
        std::fprintf(stderr, Interrupted() ? "vexaro-cli: replay cancelled; no report\n"
                                           : "vexaro-cli: no report was written\n");
        return Interrupted() ? EXIT_INTERRUPTED : EXIT_FAILED;
    }
    std::printf("%sindex.html\n", Utf8(folder).c_str());
    return EXIT_DONE;
}
