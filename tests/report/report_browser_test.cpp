// Opens a generated report in headless Chromium and checks that the curves were drawn.
// Skipped where no chromium is installed.
#include "actions/action_log.h"
#include "base/filetime.h"
#include "base/number_text.h"
#include "findings/compare.h"
#include "recording/history.h"
#include "report/compare_page.h"
#include "report/findings_section.h"
#include "report_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <utility>
#include <vector>

namespace {

using namespace report_test;

std::string ChromiumPath() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(candidate))
            return candidate;
    }
    return std::string();
}

// The page's DOM after its scripts and timers ran. Each run gets a profile of its own: a
// browser still closing on a shared one takes the next page over and prints nothing.
std::string DumpDom(const std::string& chromium, const fs::path& page, const fs::path& profile) {
    static int runs = 0;
    const fs::path own = profile / ("run" + std::to_string(++runs));
    const std::string command =
        chromium +
        " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --virtual-time-budget=5000"
        " --user-data-dir='" +
        own.string() + "' --dump-dom 'file://" + page.string() + "' 2>/dev/null";
    std::string dom;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[65536];
        std::size_t read;
        while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            dom.append(chunk, read);
        pclose(pipe);
    }
    return dom;
}

// With VEXARO_SCREENSHOT_DIR set, the pages are also saved as pictures there, to look at.
void SaveScreenshot(const std::string& chromium, const fs::path& page, const fs::path& profile) {
    const char* folder = std::getenv("VEXARO_SCREENSHOT_DIR");
    if (!folder)
        return;
    const fs::path picture = fs::path(folder) / (page.stem().string() + ".png");
    const std::string command =
        chromium +
        " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --virtual-time-budget=5000"
        " --window-size=1200,900 --user-data-dir='" +
        profile.string() + "' --screenshot='" + picture.string() + "' 'file://" + page.string() +
        "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

std::string Unescaped(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities) {
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), character);
    }
    return text;
}

// The opening tags of the DOM's elements of one kind (`tag` is "<path" or the like).
// Not by std::regex: its matcher recurses per character and a long curve's path would
// overflow the stack.
std::vector<std::string> Tags(const std::string& dom, const std::string& tag) {
    std::vector<std::string> tags;
    for (std::size_t at = dom.find(tag); at != std::string::npos; at = dom.find(tag, at + 1)) {
        const std::size_t end = dom.find('>', at);
        if (end == std::string::npos)
            break;
        tags.push_back(dom.substr(at, end + 1 - at));
    }
    return tags;
}

// The curves plot.js drew, one per chart.
int CurvePaths(const std::string& dom) {
    int curves = 0;
    for (const std::string& path : Tags(dom, "<path"))
        curves += path.find("class=\"curve\"") != std::string::npos;
    return curves;
}

// The value of attribute `name` in an opening tag; empty without it.
std::string Attribute(const std::string& tag, const std::string& name) {
    const std::string from = " " + name + "=\"";
    const std::size_t at = tag.find(from);
    if (at == std::string::npos)
        return std::string();
    const std::size_t end = tag.find('"', at + from.size());
    return tag.substr(at + from.size(), end - at - from.size());
}

// The page with a script that runs `driver` (a function body) once the page has drawn,
// and puts what it returns into an element the DOM dump shows.
void WriteDrivenPage(const fs::path& page, const fs::path& driven, const std::string& driver) {
    std::string text = ReadBytes(page);
    const std::string script =
        "<div id=\"driven\"></div><script type=\"text/javascript\">"
        "window.addEventListener(\"load\", function () { setTimeout(function () {"
        "var out = (function () {" +
        driver +
        "})(); document.getElementById(\"driven\").setAttribute(\"data-out\", out); }, 0); "
        "});</script></body>";
    text.replace(text.rfind("</body>"), 7, script);
    WriteBytes(driven, text);
}

// What the driver of a page written by WriteDrivenPage returned.
std::string DriverResult(const std::string& dom) {
    for (const std::string& tag : Tags(dom, "<div id=\"driven\""))
        return Unescaped(Attribute(tag, "data-out"));
    return "<no result>";
}

// A recording started in a scratch folder, for a test that needs chromium; skipped
// where it is missing.
class ReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "drives chromium through a POSIX shell command line";
#endif
        chromium = ChromiumPath();
        if (chromium.empty())
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it): the report "
                            "pages are not checked in a browser";
        ASSERT_TRUE(history.Open(nullptr, Calendar(2011, 3, 1, 9, 5, 7, 42)));
    }

    std::string chromium;
    SCRATCH_DIRECTORY scratch;
    HISTORY history{nullptr};
    DEVICE_PTR device = MakeDevice();
};

TEST_F(ReportInBrowser, CurvesAreDrawn) {
    for (int t = 0; t < 40; ++t) {
        TICK tick{Stamp(t), static_cast<std::uint32_t>(40 + t % 7), {{10, u"alpha<1>"}}, {}};
        tick.threads.push_back({10, 100, static_cast<std::uint64_t>(t * t) * 100'000, 251});
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const fs::path report = Narrow(folder);
    struct ROW {
        const char* page;
        int curves;
    };
    // A process page charts its CPU, memory and thread count.
    const ROW rows[] = {{"index.html", 2}, {"pid10.html", 3}, {"pid10-tid100.html", 1}};
    for (const ROW& row : rows) {
        const std::string dom = DumpDom(chromium, report / row.page, scratch.path / "profile");
        ASSERT_NE(dom.find("<svg"), std::string::npos) << row.page << ":\n" << dom.substr(0, 2000);
        EXPECT_EQ(CurvePaths(dom), row.curves) << row.page;
        EXPECT_NE(dom.find("<text"), std::string::npos) << row.page << ": labels";
        SaveScreenshot(chromium, report / row.page, scratch.path / "profile");
    }
}

// The y scale labels every line with its own number, and a flat curve stands inside the
// chart: a process whose memory never moves got three lines all saying "4.531 MiB".
TEST_F(ReportInBrowser, YScalesLabelEachLineApart) {
    for (int t = 0; t < 5; ++t) {
        Apply(*device, {Stamp(t), 40, {{10, u"alpha"}}, {}});
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const fs::path report = Narrow(folder);
    struct CASE {
        const char* unit;
        double lo, hi; // the points' least and greatest value
    };
    const CASE cases[] = {
        {"bytes", 4751360, 4751360},
        {"bytes", 0, 0},
        {"count", 3, 3},
        {"bytes", 1000, 5000000},
        {"bytes", 4751360, 4756000},
        {"bytes", 4751360, 4800000},
        {"bytes", 1e9, 1.0000012e9},
        {"count", 0, 47},
    };
    std::string driver = "var cases = [";
    for (const CASE& c : cases)
        driver += "[\"" + std::string(c.unit) + "\", " + std::to_string(c.lo) + ", " +
                  std::to_string(c.hi) + "],";
    driver += R"(]; var out = [];
        for (var i = 0; i < cases.length; i++) {
            var c = cases[i], s = vx_scale(c[0], [[0, c[1], c[2]]]), labels = [];
            for (var k = 0; s.lo + k * s.step <= s.hi + s.step / 2 && k < 50; k++)
                labels.push(s.text(s.lo + k * s.step));
            var inside = c[1] == c[2] && c[2] > 0 ? s.lo < c[1] && c[2] < s.hi
                                                  : s.lo <= c[1] && c[2] <= s.hi;
            out.push((inside ? "inside " : "outside ") + labels.join("|"));
        }
        return out.join(";");)";
    WriteDrivenPage(report / "index.html", report / "driven.html", driver);
    const std::string result =
        DriverResult(DumpDom(chromium, report / "driven.html", scratch.path / "profile"));
    std::vector<std::string> scales;
    for (std::size_t at = 0, end; at <= result.size(); at = end + 1) {
        end = std::min(result.find(';', at), result.size());
        scales.push_back(result.substr(at, end - at));
    }
    ASSERT_EQ(scales.size(), std::size(cases)) << result;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        const std::string& scale = scales[i];
        EXPECT_EQ(scale.rfind("inside ", 0), 0u) << scale;
        std::vector<std::string> labels;
        for (std::size_t at = scale.find(' ') + 1, end; at <= scale.size(); at = end + 1) {
            end = std::min(scale.find('|', at), scale.size());
            labels.push_back(scale.substr(at, end - at));
        }
        EXPECT_GE(labels.size(), 2u) << scale;
        EXPECT_LE(labels.size(), 12u) << scale;
        for (std::size_t k = 1; k < labels.size(); ++k)
            EXPECT_NE(labels[k], labels[k - 1])
                << cases[i].unit << " " << cases[i].lo << ": " << scale;
    }
}

// The action log's time of the sample `seconds_later`.
std::string LogTime(int seconds_later) {
    SYSTEMTIME time = {};
    FileTimeToSystemTime(Stamp(seconds_later), &time);
    std::string text;
    AppendLogTimeStamp(text, time);
    return text;
}

// The action marks plot.js drew, in order: "title: sent|refused @tick".
std::vector<std::string> MarkTitles(const std::string& dom) {
    std::vector<std::string> titles;
    for (std::size_t at = dom.find("<path"); at != std::string::npos;
         at = dom.find("<path", at + 1)) {
        const std::string tag = dom.substr(at, dom.find('>', at) + 1 - at);
        const std::string kind = Attribute(tag, "class");
        if (kind.rfind("mark ", 0) != 0)
            continue;
        const std::size_t title = dom.find("<title", at);
        titles.push_back(Between(dom.substr(title), ">", "</title>") + " (" + kind.substr(5) +
                         ") @" + Attribute(tag, "data-tick"));
    }
    return titles;
}

// Every command of actions.csv on the index page, sent and refused drawn apart; each
// entry's own on its page; the index lists them with links that open their moment.
TEST_F(ReportInBrowser, CommandsAreMarkedOnTheTimeAxis) {
    for (int t = 0; t < 30; ++t) {
        TICK tick{Stamp(t), 40, {{10, u"alpha"}, {20, u"beta"}}, {}};
        tick.threads.push_back({10, 100, static_cast<std::uint64_t>(t) * 1'000'000, 251});
        tick.threads.push_back({20, 200, static_cast<std::uint64_t>(t) * 2'000'000, 8});
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    const std::string log = std::string(kActionLogHeader) + LogTime(3) +
                            "\treset-device\t\t\t\t\t\tsent\r\n" + LogTime(12) +
                            "\tkill-process\t20\tbeta\t\t\t\trefused: beta [pid:20] is no "
                            "longer running\r\n" +
                            LogTime(20) + "\tset-thread-priority\t10\talpha\t100\t\t9\tsent\r\n";
    WriteBytes(fs::path(Narrow(history.Folder())) / "actions.csv", log);
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const fs::path report = Narrow(folder);
    const std::string reset = "reset-device: sent (sent) @3";
    const std::string kill =
        "kill-process beta [pid:20]: refused: beta [pid:20] is no longer running (refused) @12";
    const std::string priority = "set-thread-priority alpha [pid:10] [tid:100] 9: sent (sent) @20";
    struct ROW {
        const char* page;
        std::vector<std::string> titles;
    };
    // The index page draws two charts, each with every mark; a process page three.
    const ROW rows[] = {{"index.html", {reset, kill, priority, reset, kill, priority}},
                        {"pid20.html", {kill, kill, kill}},
                        {"pid10.html", {}},
                        {"pid10-tid100.html", {priority}},
                        {"pid20-tid200.html", {}}};
    for (const ROW& row : rows) {
        const std::string dom = DumpDom(chromium, report / row.page, scratch.path / "profile");
        EXPECT_EQ(MarkTitles(dom), row.titles) << row.page;
        SaveScreenshot(chromium, report / row.page, scratch.path / "profile");
    }
    const std::string index = DumpDom(chromium, report / "index.html", scratch.path / "profile");
    for (const char* link :
         {"<tr class=\"sent\"><td>2011/03/01 09:05:10:042</td><td><a "
          "href=\"index.html#tick=3\">reset-device: sent</a>",
          "<tr class=\"refused\"><td>2011/03/01 09:05:19:042</td><td><a "
          "href=\"pid20.html#tick=12\">kill-process beta [pid:20]: refused: beta [pid:20] is no "
          "longer running</a>",
          "<a href=\"pid10-tid100.html#tick=20\">set-thread-priority alpha [pid:10] [tid:100] 9: "
          "sent</a>"})
        EXPECT_NE(index.find(link), std::string::npos) << link;
    // A link's moment is marked on the page it opens.
    const std::string moment =
        DumpDom(chromium, report / "pid20.html#tick=12", scratch.path / "profile");
    int moments = 0;
    for (const std::string& path : Tags(moment, "<path"))
        moments += Attribute(path, "class") == "moment";
    EXPECT_EQ(moments, 3) << "one per chart";
}

struct OPTION {
    std::string value;
    std::string text;
    bool operator==(const OPTION&) const = default;
};

// Each selection box of a page's DOM: its id and its options in order.
std::vector<std::pair<std::string, std::vector<OPTION>>> Boxes(const std::string& dom) {
    static const std::regex box("<select id=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</select>");
    static const std::regex option("<option value=\"([^\"]*)\"[^>]*>([^<]*)</option>");
    std::vector<std::pair<std::string, std::vector<OPTION>>> boxes;
    for (auto b = std::sregex_iterator(dom.begin(), dom.end(), box); b != std::sregex_iterator();
         ++b) {
        std::vector<OPTION> options;
        const std::string body = (*b)[2];
        for (auto o = std::sregex_iterator(body.begin(), body.end(), option);
             o != std::sregex_iterator(); ++o)
            options.push_back({(*o)[1], Unescaped((*o)[2])});
        boxes.emplace_back((*b)[1], options);
    }
    return boxes;
}

// The boxes come from recording.js now; on every page they must be what the pages used
// to carry themselves: the same boxes, options, order and titles, and choosing an option
// opens its page.
TEST_F(ReportInBrowser, SelectionBoxesOnEveryPageAndTheirNavigation) {
    for (int t = 0; t < 3; ++t) {
        TICK tick{Stamp(t), 40, {{10, u"alpha<1>"}, {20, u"q\"&x\\"}}, {}};
        tick.threads.push_back({10, 100, static_cast<std::uint64_t>(t) * 100'000, 251});
        tick.threads.push_back({20, 200, static_cast<std::uint64_t>(t) * 200'000, 3});
        Apply(*device, tick);
        device->SetThreadName(200, u"</select><b>");
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const fs::path report = Narrow(folder);
    const fs::path profile = scratch.path / "profile";

    // Options by name; each box keeps the id of the entry seen first (the device lists
    // processes by descending id).
    const std::vector<std::pair<std::string, std::vector<OPTION>>> expected = {
        {"selbox-pid20",
         {{"0", "Processes"}, {"pid10", "alpha<1> [pid:10]"}, {"pid20", "q\"&x\\ [pid:20]"}}},
        {"selbox-pid20-tid200",
         {{"0", "Threads"},
          {"pid10-tid100", "alpha<1> [pid:10]  [tid:100] [priority:251]"},
          {"pid20-tid200", "q\"&x\\ [pid:20] </select><b> [tid:200] [priority:3]"}}},
    };
    for (const char* page : {"index.html", "pid10.html", "pid20-tid200.html"})
        EXPECT_EQ(Boxes(DumpDom(chromium, report / page, profile)), expected) << page;

    // A copy of a thread page that chooses an option of its thread box, as a user would.
    struct ROW {
        const char* choice;
        const char* shows; // in the DOM afterwards
    };
    const ROW rows[] = {
        {"pid10-tid100", "alpha&lt;1&gt; [pid:10]  [tid:100] [priority:251]</b>"},
        {"pid10", "alpha&lt;1&gt; [pid:10]</b>"},
        {"0", "id=\"still-here\""}, // the box's own title: the page stays
    };
    const std::string page = ReadBytes(report / "pid20-tid200.html");
    for (const ROW& row : rows) {
        const bool thread = std::string(row.choice).find("tid") != std::string::npos ||
                            std::string(row.choice) == "0";
        // Once the page has opened, as a user clicks the box and chooses.
        const std::string driver =
            "<div id=\"still-here\"></div><script type=\"text/javascript\">"
            "window.addEventListener(\"load\", function () { setTimeout(function () {"
            "var box = document.getElementsByTagName(\"select\")[" +
            std::string(thread ? "1" : "0") +
            "]; box.dispatchEvent(new MouseEvent(\"mousedown\")); box.value = \"" + row.choice +
            "\"; box.onchange(); }, 0); });</script></body>";
        std::string chosen = page;
        chosen.replace(chosen.rfind("</body>"), 7, driver);
        WriteBytes(report / "chooser.html", chosen);
        const std::string dom = DumpDom(chromium, report / "chooser.html", profile);
        EXPECT_NE(dom.find(row.shows), std::string::npos) << row.choice << ":\n" << dom;
        if (std::string(row.choice) != "0") {
            EXPECT_EQ(dom.find("still-here"), std::string::npos) << row.choice;
        }
    }
}

// Past about 62,500 ticks a page that passed one argument per tick to a function drew
// nothing and lost its selection boxes; a recording beyond that must load whole. Its
// charts open on the whole recording, a one-sample spike still showing, and zoom.
TEST_F(ReportInBrowser, RecordingBeyondSeventyThousandTicksLoadsAndZooms) {
    constexpr int kTicks = 70'500;
    constexpr int kSpike = 50'000; // 100 % for one sample, 4 % elsewhere
    for (int t = 0; t < kTicks; ++t) {
        TICK tick{Stamp(t), static_cast<std::uint32_t>(40 + t % 7), {{10, u"alpha"}}, {}};
        tick.processes[0].memory = 4096u * static_cast<std::uint32_t>(1000 + t % 300);
        const std::uint64_t cpu =
            static_cast<std::uint64_t>(t) * 400'000 + (t >= kSpike ? 9'600'000u : 0u);
        tick.threads.push_back({10, 100, cpu, 251});
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr)) << "tick " << t;
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const fs::path report = Narrow(folder);
    const fs::path profile = scratch.path / "profile";
    struct PAGE {
        const char* name;
        int curves;
    };
    for (const PAGE& page : {PAGE{"index.html", 2}, {"pid10.html", 3}, {"pid10-tid100.html", 1}}) {
        const std::string dom = DumpDom(chromium, report / page.name, profile);
        EXPECT_EQ(CurvePaths(dom), page.curves) << page.name << ":\n" << dom.substr(0, 2000);
        EXPECT_EQ(Boxes(dom).size(), 2u) << page.name;
    }

    // Whole: the spike's column reaches 100 % (y 8, the top of the plot). Then 1 min
    // around the middle, back, a drag over pixels 100 to 200 of the plot, and a hover
    // over the spike at 1 min.
    const std::string driver = R"(
        var chart = vx.charts[0], out = [];
        var top = chart.paper.canvas.querySelector("path.curve").getAttribute("d");
        out.push(/,8(\.0)?L/.test(top) || /,8(\.0)?$/.test(top) ? "spike" : "no spike");
        out.push(vx.view.a + "-" + vx.view.b);
        vx_zoom(60000);
        out.push(vx.view.a + "-" + vx.view.b);
        vx_go_back();
        out.push(vx.view.a + "-" + vx.view.b);
        var box = chart.holder.getBoundingClientRect();
        function mouse(type, x, target) {
            (target || chart.holder).dispatchEvent(new MouseEvent(type,
                {clientX: box.left + kLeft + x, clientY: box.top + 50, bubbles: true}));
        }
        mouse("mousedown", 100); mouse("mousemove", 150); mouse("mouseup", 200, document);
        out.push(vx.view.a + "-" + vx.view.b + " " + chart.width);
        vx_set_view({a: 49970, b: 50030}, true);
        mouse("mousemove", vx_x(chart, 49999) - kLeft);
        out.push(chart.hover[2].attr("text"));
        out.push(document.documentElement.getAttribute("data-drawn-ms") + " " +
                 document.documentElement.getAttribute("data-redraw-ms"));
        return out.join("|");)";
    WriteDrivenPage(report / "pid10-tid100.html", report / "driven.html", driver);
    std::string result = DriverResult(DumpDom(chromium, report / "driven.html", profile));
    std::vector<std::string> parts;
    for (std::size_t at = 0, bar; at <= result.size(); at = bar + 1) {
        bar = result.find('|', at);
        if (bar == std::string::npos)
            bar = result.size();
        parts.push_back(result.substr(at, bar - at));
    }
    ASSERT_EQ(parts.size(), 7u) << result;
    EXPECT_EQ(parts[0], "spike");
    EXPECT_EQ(parts[1], "0-70500");
    int a = 0;
    int b = 0;
    ASSERT_EQ(std::sscanf(parts[2].c_str(), "%d-%d", &a, &b), 2) << parts[2];
    EXPECT_NEAR(b - a, 60, 1) << parts[2];
    EXPECT_TRUE(a < kTicks / 2 && kTicks / 2 < b) << parts[2];
    EXPECT_EQ(parts[3], "0-70500");
    int width = 0;
    ASSERT_EQ(std::sscanf(parts[4].c_str(), "%d-%d %d", &a, &b, &width), 3) << parts[4];
    EXPECT_EQ(a, 100 * kTicks / width) << parts[4];
    EXPECT_EQ(b, 200 * kTicks / width + 1) << parts[4];
    SYSTEMTIME spike_time = {};
    // A value stands at the tick before the sample that measured it: a curve's values
    // start one tick after its entry was made, and line up from the first label on.
    FileTimeToSystemTime(Stamp(kSpike - 1), &spike_time);
    std::string label;
    AppendLogTimeStamp(label, spike_time);
    label[10] = ' ';
    EXPECT_EQ(parts[5], label + "  100.00 %");
    double drawn = 0;
    double redraw = 0;
    if (std::sscanf(parts[6].c_str(), "%lf %lf", &drawn, &redraw) == 2)
        std::printf("[ figures  ] a page of %d ticks drawn %.0f ms after navigation start; "
                    "a zoom redrawn in %.1f ms (not judged here: see bench/report)\n",
                    kTicks, drawn, redraw);
}

// Typing into the field beside a box keeps the entries whose text holds it; Enter
// opens the first.
TEST_F(ReportInBrowser, SelectionBoxesAreSearchedByTyping) {
    for (int t = 0; t < 3; ++t) {
        TICK tick{Stamp(t), 40, {{10, u"alpha"}, {20, u"Beta"}, {30, u"gamma"}}, {}};
        tick.threads.push_back({30, 300, 0, 1});
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const fs::path report = Narrow(folder);
    const fs::path profile = scratch.path / "profile";
    const std::string typing = R"(
        var find = document.getElementsByClassName("selectfind")[0];
        find.value = "%s";
        find.dispatchEvent(new Event("input"));
        var box = document.getElementsByTagName("select")[0], shown = [];
        for (var o = 1; o < box.options.length; o++)
            if (!box.options[o].hidden) shown.push(box.options[o].value);
        %s
        return shown.join(" ");)";
    struct ROW {
        const char* typed;
        const char* shown;
    };
    const ROW rows[] = {{"", "pid10 pid20 pid30"},
                        {"ET", "pid20"},
                        {"a [pid:", "pid10 pid20 pid30"},
                        {"mA", "pid30"},
                        {"zz", ""}};
    for (const ROW& row : rows) {
        char driver[1024];
        std::snprintf(driver, sizeof driver, typing.c_str(), row.typed, "");
        WriteDrivenPage(report / "index.html", report / "driven.html", driver);
        EXPECT_EQ(DriverResult(DumpDom(chromium, report / "driven.html", profile)), row.shown)
            << row.typed;
    }
    char driver[1024];
    std::snprintf(driver, sizeof driver, typing.c_str(), "gam",
                  "find.dispatchEvent(new KeyboardEvent(\"keydown\", {key: \"Enter\"}));");
    WriteDrivenPage(report / "index.html", report / "driven.html", driver);
    EXPECT_NE(DumpDom(chromium, report / "driven.html", profile).find("gamma [pid:30]</b>"),
              std::string::npos);
}

// A device can name a process like markup; in the Findings section it stays text, and
// the section stands above the curves, which are still drawn.
TEST_F(ReportInBrowser, FindingsSectionShowsHostileNamesAsText) {
    const std::u16string hostile = u"<img src=x onerror=document.title='owned'>\"&";
    for (int t = 0; t < 40; ++t) {
        TICK tick{Stamp(t), 40, {{10, hostile}}, {}};
        tick.threads.push_back({10, 100, static_cast<std::uint64_t>(t) * 9'500'000, 251});
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, Reporter()));
    const std::string dom =
        DumpDom(chromium, fs::path(Narrow(folder)) / "index.html", scratch.path / "profile");
    const std::size_t section = dom.find("<div class=\"findings\"");
    ASSERT_NE(section, std::string::npos) << dom.substr(0, 3000);
    EXPECT_LT(section, dom.find("id=\"canvas_cpu\""));
    EXPECT_NE(dom.find("<td>cpu_hog</td><td><a href=\"pid10.html\">&lt;img src=x "
                       "onerror=document.title='owned'&gt;\"&amp; [pid:10]</a>"),
              std::string::npos)
        << dom.substr(section, 2000);
    EXPECT_EQ(dom.find("<img src=\"x\""), std::string::npos);
    EXPECT_EQ(dom.find("owned</title>"), std::string::npos);
    EXPECT_EQ(CurvePaths(dom), 2);
    SaveScreenshot(chromium, fs::path(Narrow(folder)) / "index.html", scratch.path / "profile");
}

// The compare page stands alone: its scripts draw A's and B's curve over each other.
TEST_F(ReportInBrowser, ComparePageOverlaysBothRecordings) {
    COMPARISON comparison;
    NAME_CHANGE change;
    change.name = u"</div><b>svc";
    for (int i = 0; i < 50; ++i) {
        change.a.seconds.push_back(i);
        change.a.cpu.push_back(10 + i % 5);
        change.a.memory.push_back(1e6 + i * 1e4);
        change.b.seconds.push_back(i * 1.2);
        change.b.cpu.push_back(30);
        change.b.memory.push_back(2e6);
    }
    change.a.peak_memory = 1.49e6;
    change.b.peak_memory = 2e6;
    change.valid[COMPARE_PEAK_MEMORY] = true;
    comparison.names.push_back(change);
    const fs::path page = scratch.path / "compare.html";
    WriteBytes(page, ComparisonPage(comparison, u"A", u"B"));
    const std::string dom = DumpDom(chromium, page, scratch.path / "profile");
    for (const char* colour : {"#00ff00", "#ff8800"}) {
        const std::regex curve(std::string("<path[^>]*stroke=\"") + colour + "\"[^>]*>");
        EXPECT_EQ(std::distance(std::sregex_iterator(dom.begin(), dom.end(), curve),
                                std::sregex_iterator()),
                  2)
            << colour << ": one CPU and one memory curve\n"
            << dom.substr(0, 3000);
    }
    EXPECT_NE(dom.find("&lt;/div&gt;&lt;b&gt;svc"), std::string::npos);
    SaveScreenshot(chromium, page, scratch.path / "profile");
}

} // namespace
