// A build without zstd (the Windows cross-build: Debian has no mingw zstd) records no
// look-back data and opens none.
#include "lookback/moments.h"
#include "lookback/writer.h"

LOOKBACK_WRITER::~LOOKBACK_WRITER() = default;

bool LOOKBACK_WRITER::Open(const STRING&) {
    return true; // nothing to write is no failure
}

void LOOKBACK_WRITER::OpenInMemory() {}

bool LOOKBACK_WRITER::Tick(const DEVICE&) {
    return true;
}

void LOOKBACK_WRITER::TakeNotes(const std::vector<NOTE>&, const std::vector<NOTE>&) {}

bool LOOKBACK_WRITER::TickTakingNotes(DEVICE&) {
    return true;
}

bool LOOKBACK_WRITER::Close() {
    return true;
}

std::unique_ptr<MOMENTS> OpenMoments(const std::u16string&, std::string& error) {
    error = "this build has no look-back (it was built without zstd)";
    return nullptr;
}
