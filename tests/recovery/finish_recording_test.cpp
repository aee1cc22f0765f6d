/*
 * Checks that finishing a recording folder left without a close gives the same files as closing
 * it. The fixture records ticks through a HISTORY in a scratch directory, copies the folder just
 * before Close, then closes the original. FinishRecordingFolder completes the copy, and the tests
 * compare the two folders by file names and by bytes. Other cases finish a folder a second time or
 * offer one that holds no usable recording.
 */
#include "recovery/finish_recording.h"

#include "recording/history.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace recording_test;

// The same moment as Stamp(0), so the recording opens exactly at its first tick.
const SYSTEMTIME kStart = Calendar(2011, 3, 1, 9, 5, 7, 42);

// Files that a finished recording and a finished copy of it must hold alike.
const char* const kSameFiles[] = {
    "log.csv",    "memory.csv", "threads.csv",       "findings.json",     "pid10.html",
    "pid20.html", "pid30.html", "pid10-tid100.html", "pid30-tid300.html", "recording.js"};

// Records the scripted ticks; `cut` gets a copy of the folder as a killed program would
// have left it, the recording itself is then closed as usual.
class CutShort : public ::testing::Test {
protected:
    void SetUp() override { Record(ScriptedTicks(), Apply); }

    // `apply` chooses how ticks reach the device: Apply updates its processes directly, Merge goes
    // through encoded agent records. A failed ASSERT returns from here only, but as this is all
    // that SetUp does, gtest then skips the test body.
    void Record(const std::vector<TICK>& ticks, void (*apply)(DEVICE&, const TICK&)) {
        ASSERT_TRUE(history.Open(nullptr, kStart));
        // parent_path strips just the trailing separator of a path such as "logs/x/". Without that
        // separator it would give the folder above.
        folder = fs::path(Narrow(history.Folder())).parent_path();
        cut = scratch.path / "logs" / "cut";
        for (const TICK& tick : ticks) {
            apply(*device, tick);
            // Named after the tick is applied, when thread 100 of pid 10 exists, and before the
            // first sample is logged. The reused-pid ticks have no thread 100.
            if (tick.now == Stamp(0))
                device->SetThreadName(100, u"worker");
            ASSERT_TRUE(history.LogSample(device.get(), &owner));
        }
        // Has to come before Close, while the rows are still in files such as log.csv~. Only what
        // the recorder has written to disk by now gets into the copy.
        fs::copy(folder, cut);
        STRING report;
        ASSERT_TRUE(history.Close(device.get(), report, &owner));
    }

    bool Finish(FINISH_OUTCOME& outcome, std::string& error) {
        return FinishRecordingFolder(Text(cut.u16string()), owner, outcome, error);
    }

    // Declaration order matters: history takes the owner's address, and scratch, built first and
    // destroyed last, keeps the directory in place until the others are gone.
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history{&owner};
    DEVICE_PTR device = MakeDevice();
    fs::path folder;
    fs::path cut;
};

TEST_F(CutShort, FinishedAsClosingWouldHave) {
    struct ROW {
        const char* name;
        void (*damage)(const fs::path& cut);
        bool row_was_cut;
    };
    // row_was_cut says whether the notes must mention an incomplete row. It is compared both ways,
    // so a needless note fails too.
    const ROW rows[] = {
        {"killed between ticks", [](const fs::path&) {}, false},
        {"killed while writing rows",
         [](const fs::path& cut) {
             std::string half = "2\0000\0001\0001\0/\0"; // UTF-16 of a stamp's start
             WriteBytes(cut / "log.csv~", ReadBytes(cut / "log.csv~") + half);
             // This memory row breaks off inside the minutes and has no line end.
             WriteBytes(cut / "memory.csv~", ReadBytes(cut / "memory.csv~") + "2011/03/01-09:0");
         },
         true},
        {"figure headers from an older recorder",
         [](const fs::path& cut) {
             // Both names are in kSameFiles, so finishing must bring them back with the same bytes
             // from what remains in the folder.
             fs::remove(cut / "memory.csv");
             fs::remove(cut / "threads.csv");
         },
         false},
    };
    // Finishing changes the folder, and a finished one is reported as already_finished, so each
    // row starts from this untouched copy.
    const fs::path pristine = scratch.path / "pristine";
    fs::copy(cut, pristine);
    for (const ROW& row : rows) {
        fs::remove_all(cut);
        fs::copy(pristine, cut);
        row.damage(cut);
        FINISH_OUTCOME outcome;
        std::string error;
        ASSERT_TRUE(Finish(outcome, error)) << row.name << ": " << error;
        EXPECT_FALSE(outcome.already_finished) << row.name;
        for (const char* name : kSameFiles)
            EXPECT_EQ(ReadBytes(cut / name), ReadBytes(folder / name)) << row.name << ": " << name;
        // Only the recorder knows the device's processor count: no device.json when finished.
        std::vector<std::string> closed = FileNames(folder);
        std::erase(closed, "device.json");
        EXPECT_EQ(FileNames(cut), closed) << row.name;
        const bool told_cut =
            std::any_of(outcome.notes.begin(), outcome.notes.end(), [](const std::string& note) {
                return note.find("incomplete") != std::string::npos;
            });
        EXPECT_EQ(told_cut, row.row_was_cut) << row.name;
    }
}

// The same recording where another program took a pid, twice.
class CutShortWithAReusedPid : public CutShort {
protected:
    // Replaces the base SetUp, so only the reused-pid ticks are recorded.
    void SetUp() override { Record(ReusedPidTicks(), Merge); }
};

// Finishing tells the programs under one pid apart as the recorder did: the same pages,
// each with its own series.
TEST_F(CutShortWithAReusedPid, FinishedAsClosingWouldHave) {
    FINISH_OUTCOME outcome;
    std::string error;
    ASSERT_TRUE(Finish(outcome, error)) << error;
    std::vector<std::string> closed = FileNames(folder);
    std::erase(closed, "device.json");
    EXPECT_EQ(FileNames(cut), closed);
    // Pid 4 is alpha, beta, then alpha again, and thread 41 runs in all three, so their pages need
    // distinct names.
    EXPECT_TRUE(fs::exists(cut / "pid4-3-tid41.html"));
    // The index alone shows the processor count, which only the recorder knows.
    for (const std::string& name : closed) {
        // Files outside this set, index.html among them, are compared by name only.
        const bool made = (name.ends_with(".html") && name != "index.html") ||
                          name.ends_with(".csv") || name.ends_with(".js") ||
                          name == "findings.json";
        EXPECT_TRUE(!made || ReadBytes(cut / name) == ReadBytes(folder / name)) << name;
    }
}

TEST_F(CutShort, FinishedFoldersAndOthersAreToldApart) {
    FINISH_OUTCOME outcome;
    std::string error;
    ASSERT_TRUE(Finish(outcome, error)) << error;
    const std::string index = ReadBytes(cut / "index.html");
    FINISH_OUTCOME again;
    // The second call succeeds without doing the work again: it sets already_finished and the
    // index keeps its bytes.
    EXPECT_TRUE(Finish(again, error));
    EXPECT_TRUE(again.already_finished);
    EXPECT_EQ(ReadBytes(cut / "index.html"), index);

    struct ROW {
        const char* name;
        void (*make)(const fs::path& at);
        const char* error;
    };
    const ROW refusals[] = {
        {"no such folder", [](const fs::path&) {}, "not a recording folder"},
        {"a folder without log.csv", [](const fs::path& at) { fs::create_directory(at); },
         "not a recording folder"},
        {"a log without rows",
         [](const fs::path& at) {
             fs::create_directory(at);
             // The explicit length keeps the NUL bytes: ten bytes are five UTF-16 units, "Time"
             // and a line feed, so there is a header and no row.
             WriteBytes(at / "log.csv", std::string("T\0i\0m\0e\0\n\0", 10));
         },
         "header line"},
    };
    for (const ROW& row : refusals) {
        const fs::path at = scratch.path / "other";
        // The rows share one path, so what the previous row made must go first.
        fs::remove_all(at);
        row.make(at);
        FINISH_OUTCOME outcome_other;
        std::string why;
        EXPECT_FALSE(FinishRecordingFolder(Text(at.u16string()), owner, outcome_other, why))
            << row.name;
        EXPECT_NE(why.find(row.error), std::string::npos) << row.name << ": " << why;
    }
}

} // namespace
