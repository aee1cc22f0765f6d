// Looking back: a moment shows what the live monitor showed at that sample, the session's
// past while recording goes on, playing, the marks, and what is refused.
#include "actions/action_log.h"
#include "base/filesystem.h"
#include "controller/look_back.h"
#include "controller/monitor.h"
#include "fake_moments.h"
#include "fake_view.h"
#include "listview/row_text.h"
#include "model/process.h"
#include "monitor_access.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using fake_moments::FAKE_MOMENTS;
using fake_moments::kSecond;
using fake_moments::kStart;
using fake_moments::MakeSamples;
using fake_moments::SAMPLE_FEED;

// Every shown row's cells and red flag, and the status texts, as one text.
std::string DescribeTable(MONITOR& monitor, const FAKE_VIEW& view) {
    std::string text =
        ViewText(view.last_texts.memory_and_cpu) + "|" + ViewText(view.last_texts.cpu_label) + "\n";
    for (int i = 0; i < monitor.GetDisplayRowCount(); ++i) {
        const EXECOBJ* row = monitor.GetDisplayRow(i);
        STRING cell;
        for (int column = 0; column < ROW_TEXT_COLUMNS; ++column) {
            FormatRowText(*row, column, cell);
            text += ViewText(cell) + "\t";
        }
        text += IsRowAboveRedCpu(*row, monitor.GetRedCpu()) ? "red\n" : "\n";
    }
    return text;
}

struct SHOWING {
    std::int32_t sort_mode;
    bool threads;
    const char16_t* filter;
};

void Apply(MONITOR& monitor, const SHOWING& showing) {
    monitor.SetSortMode(showing.sort_mode);
    monitor.ShowThreadRows(showing.threads);
    monitor.SetRowFilter(showing.filter);
}

// A monitor fed the samples live, tick by tick, with what it showed after each.
struct LIVE_RUN {
    explicit LIVE_RUN(const std::vector<std::vector<std::uint8_t>>& samples)
        : feed(samples), monitor(view) {
        monitor.SetRecording(false);
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        feed.Attach(device);
        MONITOR_TEST_ACCESS::AddDevice(monitor, device);
    }
    // Feeds the next sample and keeps the table the tick showed.
    void Tick() {
        feed.Next();
        monitor.PollDevices();
        tables.push_back(DescribeTable(monitor, view));
        cpu.push_back(static_cast<int>(MONITOR_TEST_ACCESS::OverallCpu(monitor)));
    }

    SAMPLE_FEED feed;
    FAKE_VIEW view;
    MONITOR monitor;
    std::vector<std::string> tables;
    std::vector<int> cpu;
};

LOOK_BACK::OPENER OpenerOf(std::vector<std::vector<std::uint8_t>> samples, std::size_t shown,
                           FAKE_MOMENTS** made = nullptr) {
    return [samples, shown, made](const std::u16string&, std::string&) {
        auto moments = std::make_unique<FAKE_MOMENTS>(samples, shown);
        if (made)
            *made = moments.get();
        return std::unique_ptr<MOMENTS>(std::move(moments));
    };
}

class LookBackTest : public ::testing::TestWithParam<SHOWING> {};

// The sort orders, thread rows and filter of the live table apply to a moment alike.
TEST_P(LookBackTest, MomentShowsWhatTheLiveTableShowed) {
    const auto samples = MakeSamples(14);
    LIVE_RUN live(samples);
    Apply(live.monitor, GetParam());
    for (std::size_t k = 0; k < samples.size(); ++k)
        live.Tick();

    FAKE_VIEW view;
    MONITOR monitor(view);
    Apply(monitor, GetParam());
    LOOK_BACK look_back(monitor, OpenerOf(samples, samples.size()));
    std::string error;
    ASSERT_TRUE(look_back.Open(u"rec.vxr", error)) << error;
    // Forward, backward and jumping: a moment never depends on the one shown before.
    const std::size_t order[] = {0, 1, 2, 3, 13, 7, 2, 12, 11, 5, 6, 4, 8, 9, 10};
    for (std::size_t k : order) {
        ASSERT_TRUE(look_back.MoveTo(k, error)) << error;
        EXPECT_EQ(DescribeTable(monitor, view), live.tables[k]) << "sample " << k;
        EXPECT_EQ(monitor.GetDisplayRowCount() > 0,
                  std::u16string(GetParam().filter) != u"nothing");
    }
}

INSTANTIATE_TEST_SUITE_P(Showings, LookBackTest,
                         ::testing::Values(SHOWING{SORT_NAME, false, u""},
                                           SHOWING{SORT_CPU_DESCENDING, true, u""},
                                           SHOWING{SORT_MEMORY, true, u"svc"},
                                           SHOWING{SORT_AVERAGE_CPU_DESCENDING, false, u"WORK"},
                                           SHOWING{SORT_NAME, true, u"nothing"}));

// The session: back from live while samples keep coming and being recorded, then live.
TEST(LookBackSession, GoesBackWhileRecordingGoesOnAndReturnsLive) {
    TEMP_FOLDER folder;
    const auto samples = MakeSamples(10);
    LIVE_RUN live(samples);
    live.monitor.SetRecording(true);
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    live.monitor.SetConnectionState(CONNECTION_CONNECTED);
    for (int k = 0; k < 6; ++k)
        live.Tick();

    FAKE_MOMENTS* moments = nullptr;
    LOOK_BACK look_back(live.monitor, OpenerOf(samples, 6, &moments));
    std::string error;
    EXPECT_TRUE(look_back.IsLive());
    ASSERT_TRUE(look_back.Step(-1, error)) << error;
    ASSERT_NE(moments, nullptr);
    EXPECT_TRUE(look_back.IsSession());
    EXPECT_EQ(look_back.Index(), 4u);
    EXPECT_EQ(DescribeTable(live.monitor, live.view), live.tables[4]);

    // Two more samples arrive: recorded and graphed, but the table stays at sample 4.
    const std::size_t points = live.view.points.size();
    moments->grow = 1;
    for (int k = 0; k < 2; ++k) {
        live.feed.Next();
        live.monitor.PollDevices();
        EXPECT_TRUE(look_back.Tick(0, error) || error.empty()) << error;
    }
    EXPECT_GT(live.view.points.size(), points);
    EXPECT_EQ(live.monitor.RecordedSamples(), 8);
    EXPECT_EQ(look_back.Count(), 8u);
    EXPECT_EQ(DescribeTable(live.monitor, live.view), live.tables[4]);

    // Nothing aimed at a row is sent from the past.
    ACTION_REQUEST kill;
    kill.action = ACTION::KILL_PROCESS;
    kill.target.pid = 100;
    EXPECT_FALSE(live.monitor.SendAction(kill));
    EXPECT_NE(live.view.events.back().find("refused"), std::string::npos);
    EXPECT_NE(live.view.events.back().find("past moment"), std::string::npos);

    // Forward past the newest sample is live again: the newest table, as a tick showed it.
    ASSERT_TRUE(look_back.MoveTo(7, error)) << error;
    ASSERT_TRUE(look_back.Step(1, error));
    EXPECT_TRUE(look_back.IsLive());
    EXPECT_FALSE(look_back.IsActive());
    live.Tick();
    EXPECT_EQ(live.tables.back(), DescribeTable(live.monitor, live.view));
    live.monitor.SetRecording(false);
    live.monitor.Disconnect();
    std::filesystem::current_path(here);
}

TEST(LookBackPlay, PlaysAtTheDevicePaceTimesTheSpeedAndStopsAtTheEnd) {
    FAKE_VIEW view;
    MONITOR monitor(view);
    LOOK_BACK look_back(monitor, OpenerOf(MakeSamples(20, 3), 20));
    std::string error;
    ASSERT_TRUE(look_back.Open(u"rec.vxr", error));
    look_back.Play(7);
    EXPECT_EQ(look_back.Speed(), 0); // not one of the speeds
    look_back.Play(10);
    EXPECT_TRUE(look_back.Tick(100, error)); // 1 s of device time
    EXPECT_EQ(look_back.Index(), 1u);
    EXPECT_FALSE(look_back.Tick(50, error)); // half a second: still sample 1
    EXPECT_TRUE(look_back.Tick(200, error)); // 3.5 s in
    EXPECT_EQ(look_back.Index(), 3u);
    look_back.Play(100);
    EXPECT_TRUE(look_back.Tick(1000, error));
    EXPECT_EQ(look_back.Index(), 19u);
    EXPECT_EQ(look_back.Speed(), 0);
    EXPECT_EQ(look_back.Time(), kStart + 19 * kSecond);
}

TEST(LookBackErrors, SayWhyAndKeepWhatIsShown) {
    FAKE_VIEW view;
    MONITOR monitor(view);
    std::string error;
    LOOK_BACK refused(monitor, [](const std::u16string&, std::string& why) {
        why = "no look-back data";
        return std::unique_ptr<MOMENTS>();
    });
    EXPECT_FALSE(refused.Open(u"x", error));
    EXPECT_EQ(error, "no look-back data");
    EXPECT_FALSE(refused.IsActive());

    LOOK_BACK empty(monitor, OpenerOf(MakeSamples(2), 0));
    EXPECT_FALSE(empty.Open(u"x", error));
    EXPECT_EQ(error, "the recording holds no sample");

    FAKE_MOMENTS* moments = nullptr;
    LOOK_BACK look_back(monitor, OpenerOf(MakeSamples(5), 5, &moments));
    ASSERT_TRUE(look_back.Open(u"x.vxr", error));
    ASSERT_TRUE(look_back.MoveTo(2, error));
    const std::string shown = DescribeTable(monitor, view);
    moments->visible = 2; // the recording shrank under us: sample 3 is gone
    EXPECT_TRUE(look_back.MoveTo(4, error));
    EXPECT_EQ(look_back.Index(), 1u); // clamped to what there is
    moments->visible = 5;
    moments->damage = "the last frame is incomplete";
    EXPECT_EQ(look_back.Damage(), "the last frame is incomplete");
    ASSERT_TRUE(look_back.MoveTo(2, error));
    EXPECT_EQ(DescribeTable(monitor, view), shown);
    // A moment that cannot be loaded leaves the one shown as it was.
    moments->fail_load = true;
    EXPECT_FALSE(look_back.MoveTo(3, error));
    EXPECT_EQ(error, "no sample 3");
    EXPECT_EQ(look_back.Index(), 2u);
    EXPECT_EQ(DescribeTable(monitor, view), shown);
    moments->fail_load = false;

    // No recording from disk while connected: the live device is what is shown.
    LIVE_RUN live(MakeSamples(2));
    live.Tick();
    LOOK_BACK connected(live.monitor, OpenerOf(MakeSamples(2), 2));
    EXPECT_FALSE(connected.Open(u"x.vxr", error));
    EXPECT_EQ(error, "a recording cannot be opened while connected");
    // Nor the session's past when it is not being recorded.
    EXPECT_FALSE(connected.Step(-1, error));
    EXPECT_EQ(error, "this session is not being recorded");
}

TEST(LookBackMarks, FindingsAndCommandsAtTheirMomentsInTimeOrder) {
    TEMP_FOLDER folder;
    const std::string restart = R"({"kind": "restart", "process": "appb.exe", "pid": 101,
        "thread": null, "tid": null, "summary": "gone and back",
        "figures": {"restart_count": 1, "restarts": [{"gone_at": "2012/12/14-23:06:42:000",
        "back_at": "2012/12/14-23:06:44:000"}]}})";
    const std::string growth = R"({"kind": "memory_growth", "process": "Svca.exe", "pid": 100,
        "thread": null, "tid": null, "summary": "grows", "figures": {}})";
    {
        std::ofstream(folder.path / "findings.json")
            << R"({"version": 2, "thresholds": {}, "findings": [)" << growth << ", " << restart
            << "]}";
    }
    // kStart is 2012/12/14 23:06:40 UTC.
    SYSTEMTIME at{};
    ASSERT_TRUE(FileTimeToSystemTime(kStart + 5 * kSecond, &at));
    ACTION_REQUEST kill;
    kill.action = ACTION::KILL_PROCESS;
    kill.target.pid = 102;
    kill.target.process_name = u"appc.exe";
    kill.target.has_process = true;
    STRING folder_text;
    const std::u16string path = folder.path.u16string() + u"/";
    folder_text.Assign(path.c_str(), static_cast<std::int32_t>(path.size()));
    ASSERT_TRUE(AppendActionLog(folder_text, ActionLogLine(at, kill, u"")));

    FAKE_VIEW view;
    MONITOR monitor(view);
    LOOK_BACK look_back(monitor, OpenerOf(MakeSamples(10), 10));
    std::string error;
    ASSERT_TRUE(look_back.Open(folder.path.u16string(), error)) << error;
    const auto& marks = look_back.Marks();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].time, kStart + 4 * kSecond); // the restart, where it came back
    EXPECT_EQ(marks[0].pid, 101u);
    EXPECT_EQ(marks[1].time, kStart + 5 * kSecond); // the command
    EXPECT_EQ(marks[1].pid, 102u);
    EXPECT_EQ(marks[2].time, kStart + 9 * kSecond); // the growth, at the end
    EXPECT_NE(std::u16string(marks[2].text).find(u"memory_growth: Svca.exe [100]"),
              std::u16string::npos);
    for (std::size_t m = 0; m < marks.size(); ++m) {
        ASSERT_TRUE(look_back.MoveToMark(m, error));
        EXPECT_EQ(look_back.Time(), marks[m].time);
    }

    // A findings.json that is not what we wrote leaves the commands listed.
    for (const char* broken : {"{\"findings\": [{\"pid\": \"x\"", "[1, 2]", "{\"findings\": 3}",
                               "{\"findings\": [7, {\"kind\": 5}]}"}) {
        std::ofstream(folder.path / "findings.json") << broken;
        ASSERT_TRUE(look_back.Open(folder.path.u16string(), error));
        EXPECT_GE(look_back.Marks().size(), 1u) << broken;
        EXPECT_LE(look_back.Marks().size(), 3u) << broken;
    }
}

// The graph's curves of a recording opened from disk are the live curves' values.
TEST(LookBackCurves, WholeRecordingCurvesAreTheLiveOverallFigures) {
    const auto samples = MakeSamples(12);
    LIVE_RUN live(samples);
    for (std::size_t k = 0; k < samples.size(); ++k)
        live.Tick();
    FAKE_VIEW view;
    MONITOR monitor(view);
    LOOK_BACK look_back(monitor, OpenerOf(samples, samples.size()));
    std::string error;
    ASSERT_TRUE(look_back.Open(u"x.vxr", error));
    std::vector<int> cpu;
    std::vector<int> memory;
    look_back.WholeCurves(100, cpu, memory);
    ASSERT_EQ(cpu.size(), samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(cpu[k], live.cpu[k]) << k;
        EXPECT_EQ(memory[k], static_cast<int>(30 + k)) << k;
    }
    // Fewer points than samples: spread from the first to the last, and back.
    look_back.WholeCurves(4, cpu, memory);
    ASSERT_EQ(cpu.size(), 4u);
    EXPECT_EQ(cpu.front(), live.cpu.front());
    EXPECT_EQ(cpu.back(), live.cpu.back());
    EXPECT_EQ(look_back.IndexOfPoint(3, 4), 11u);
    ASSERT_TRUE(look_back.MoveTo(11, error));
    EXPECT_EQ(look_back.PointOfIndex(4), 3u);
}

} // namespace
