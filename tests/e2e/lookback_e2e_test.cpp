// vexaro-cli at against recordings the real programs made: one killed mid-way, one
// replayed, and the ways the command refuses.
#include "../controller/temp_folder.h"
#include "child_process.h"
#include "exit_case.h"
#include "simulated_agent.h"
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

const std::string kCli = VEXARO_CLI;
const std::string kSim = TARVIK_SIM;

fs::path OnlyRecording(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder / "logs"))
        return entry.path();
    return {};
}

TEST(LookbackEndToEnd, ARecordingKilledMidWayOpensUpToItsLastWholeChunk) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path, {"--processes", "40"});
    CHILD_PROCESS record(kCli, {"record", "--port", agent.port, "--interval", "500"}, folder.path,
                         "record");
    // The first chunk goes out once its samples span 10 s of device time.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(60000);
    fs::path data;
    std::error_code ignored;
    while (std::chrono::steady_clock::now() < deadline &&
           (data.empty() || fs::file_size(data, ignored) <= 16 || ignored)) {
        if (fs::exists(folder.path / "logs"))
            data = OnlyRecording(folder.path) / "lookback.vxl";
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_GT(fs::file_size(data), 16u) << record.Errors();
    record.Kill(SIGKILL);
    EXPECT_EQ(record.Wait(milliseconds(10000)), 128 + SIGKILL);

    CHILD_PROCESS at(kCli, {"at", OnlyRecording(folder.path).string(), "+0", "--json"}, folder.path,
                     "at");
    ASSERT_EQ(at.Wait(milliseconds(30000)), 0) << at.Errors();
    const auto shown = nlohmann::json::parse(at.Output());
    EXPECT_EQ(shown["sample"], 1);
    EXPECT_GE(shown["samples"].get<int>(), 10);
    EXPECT_EQ(shown["rows"].size(), 40u);
    EXPECT_EQ(shown["rows"][0]["kind"], "process");
}

TEST(LookbackEndToEnd, AtShowsAReplayOrItsCaptureAndRefusesInWords) {
    TEMP_FOLDER folder;
    CHILD_PROCESS writer(kSim, {"--write-capture", "run[at].vxr", "--steps", "30"}, folder.path,
                         "sim");
    ASSERT_EQ(writer.Wait(milliseconds(30000)), 0) << writer.Errors();
    CHILD_PROCESS replay(kCli, {"replay", "run[at].vxr"}, folder.path, "replay");
    ASSERT_EQ(replay.Wait(milliseconds(60000)), 0) << replay.Errors();
    const std::string recording = (folder.path / "logs" / "[at]").string();

    // The folder and the capture give the same table, identifiers signed.
    std::string tables[2];
    for (int k = 0; k < 2; ++k) {
        CHILD_PROCESS at(
            kCli,
            {"at", k == 0 ? recording : "run[at].vxr", "+0:20", "--threads", "--sort", "cpu-desc"},
            folder.path, "at" + std::to_string(k));
        ASSERT_EQ(at.Wait(milliseconds(30000)), 0) << at.Errors();
        tables[k] = at.Output();
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(tables[0].rfind("at ", 0), 0u) << tables[0];
    EXPECT_NE(tables[0].find("(sample 21 of 30)\nProcess "), std::string::npos) << tables[0];

    fs::create_directories(folder.path / "empty");
    fs::create_directories(folder.path / "damaged");
    std::string bytes = ReadBytes(fs::path(recording) / "lookback.vxl");
    bytes[bytes.size() - 20] ^= 0x10; // inside the last chunk's compressed bytes
    WriteBytes(folder.path / "damaged" / "lookback.vxl", bytes);
    const EXIT_CASE cases[] = {
        {"no moment", {"at", recording}, 2, "at needs a recording folder or capture file"},
        {"not a moment", {"at", recording, "noon"}, 2, "\"noon\" is no moment"},
        {"past the end", {"at", recording, "+1:00"}, 2, "+1:00 is outside the recording"},
        {"before the start", {"at", recording, "2001/01/01-00:00:00"}, 2, "is outside"},
        {"no look-back data", {"at", "empty", "+0"}, 1, "lookback.vxl is missing"},
        {"a damaged chunk", {"at", "damaged", "+29"}, 1, "is damaged"},
    };
    for (const EXIT_CASE& c : cases)
        ExpectExit(kCli, c, folder.path);
}

} // namespace
