#include "report/action_marks.h"
#include "report/raphael.h"

#include "report/report_pages.h"
#include "report_fixture.h"
#include "res/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace report_test;

// The markup just before the place where a page loads its selection boxes, used as the left edge
// for Between.
const char* const kSelStart = "<a href=\"log.csv\">Raw Data (log.csv)</a>&nbsp;&nbsp;";

// Three processes and five threads over three ticks.
void AddEightEntries(REPORT_INPUT& input) {
    // The entries cover three starts: alpha has values from tick 0, beta from tick 1, and gamma is
    // made in the last tick and has no value yet.
    input.Add({300, 0, u"alpha", u"", 0, 0, {1, 2, 3}});
    input.Add({20, 0, u"beta", u"", 0, 1, {4, 5}});
    input.Add({7, 0, u"gamma", u"", 0, 2, {}});
    input.Add({300, 1, u"alpha", u"main", 251, 0, {1, 1, 1}});
    input.Add({300, 2, u"alpha", u"io", 3, 0, {2, 2, 2}});
    input.Add({20, 3, u"beta", u"", 0, 1, {3, 3}});
    input.Add({7, 4, u"gamma", u"w1", 1, 2, {}});
    input.Add({7, 5, u"gamma", u"w2", 2, 2, {}});
    for (int second = 0; second < 3; ++second)
        input.Tick(Calendar(2011, 11, 30, 9, 5, 7 + second, 42), 10.0f * second, 40u + second);
}

// The index, then one page per entry in the order AddEightEntries adds them, processes before
// threads. The cancel test below relies on pages being written in this order.
const std::vector<std::string> kEightPages = {
    "index.html",       "pid300.html",     "pid20.html",     "pid7.html",     "pid300-tid1.html",
    "pid300-tid2.html", "pid20-tid3.html", "pid7-tid4.html", "pid7-tid5.html"};

// Adds the files that accompany every report, whatever its entries, and sorts the result so it can
// be compared with a folder listing as a whole.
std::vector<std::string> WithResources(std::vector<std::string> pages) {
    for (const char* name : {"headerbg.png", "pbg.png", "plot.js", "raphael.js", "recording.js",
                             "style.css", "vexarologo.png"})
        pages.push_back(name);
    std::sort(pages.begin(), pages.end());
    return pages;
}

TEST(Report, WritesEveryPageInOrderWithSharedHeader) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    AddEightEntries(input);
    TEST_OWNER owner;
    DEVICE_PTR device = MakeDevice(2);
    ASSERT_TRUE(input.Generate(device.get(), &owner));

    // Queues read back leave no scratch file, nor do those never given a value.
    EXPECT_EQ(FileNames(scratch.path), WithResources(kEightPages));
    ASSERT_EQ(owner.traces.size(), 1u);
    EXPECT_EQ(Narrow(owner.traces[0]->texts.at(0)), "Generating report. Please wait...");
    // One position per page: 100 * i / 8 rounded down, plus 1, for i from 0 to 8. Page 1 gives 12
    // + 1 = 13 and the last page 100 + 1 = 101.
    EXPECT_EQ(owner.traces[0]->positions, (std::vector<int>{1, 13, 26, 38, 51, 63, 76, 88, 101}));

    const std::string header(reinterpret_cast<const char*>(GetResource(RES_PAGE_HEADER)->data),
                             GetResource(RES_PAGE_HEADER)->size);
    const std::string footer(reinterpret_cast<const char*>(GetResource(RES_PAGE_FOOTER)->data),
                             GetResource(RES_PAGE_FOOTER)->size);
    // The boxes and labels are written once, into recording.js, which every page loads
    // where the boxes stand.
    const std::string sel = WrittenBoxes(scratch.path);
    // The labels as their times: the first in ms (2011-11-30 09:05:07.042 UTC), the
    // count, and the steps between them.
    const std::string labels =
        Between(ReadBytes(scratch.path / "recording.js"), "var labels = vx_clock(", ");");
    // Three labels one second apart: the start time, the count 3, and "1000*2" for two equal steps
    // of 1000 ms.
    EXPECT_EQ(labels, "1322643907042, 3, \"1000*2\"");
    for (const std::string& name : kEightPages) {
        const std::string page = ReadBytes(scratch.path / name);
        // rfind with position 0 can match only at the start, so this checks that the page begins
        // with the header.
        EXPECT_EQ(page.rfind(header, 0), 0u) << name;
        EXPECT_EQ(page.substr(page.size() - footer.size()), footer) << name;
        // Nothing but the script tag may stand between the raw data link and the end of the line's
        // markup, so a box written into the page itself would fail here.
        EXPECT_EQ(Between(page, kSelStart, "</nobr>"), kRecordingScriptTag) << name;
        EXPECT_EQ(page.find("labels = "), std::string::npos) << name;
        // Line ends are CR LF, each exactly once.
        EXPECT_EQ(page.find("\r\r"), std::string::npos) << name;
        for (std::size_t at = page.find('\n'); at != std::string::npos;
             at = page.find('\n', at + 1))
            ASSERT_EQ(page[at - 1], '\r') << name << " at " << at;
    }
    // A process, a named thread and an unnamed one. The unnamed thread keeps both spaces around
    // its empty name, hence the double space before [tid:3].
    for (const char* option :
         {"<option value=\"pid300\"   >alpha [pid:300]</option>",
          "<option value=\"pid7-tid5\"   >gamma [pid:7] w2 [tid:5] [priority:2]</option>",
          "<option value=\"pid20-tid3\"   >beta [pid:20]  [tid:3] [priority:0]</option>"})
        EXPECT_NE(sel.find(option), std::string::npos) << option;
}

TEST(Report, SelectionBoxesOfOneProcessAndOneThread) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    input.Add({5, 0, u"p", u"", 0, 0, {}});
    input.Add({5, 9, u"p", u"t", 4, 0, {}});
    // Neither a device nor an owner is needed to write the pages, so tests that look only at
    // entries pass null for both.
    ASSERT_TRUE(input.Generate(nullptr, nullptr));
    // Compared byte for byte, tabs and line ends included. Each box takes its id from its only
    // entry, and its first option, with value 0, is the box's title.
    EXPECT_EQ(
        WrittenBoxes(scratch.path),
        "&nbsp;&nbsp;<select id=\"selbox-pid5\" class=\"selectmult\" "
        "onchange=\"change_category_selbox(this.options[this.selectedIndex].value)\">"
        "<option value=\"0\"   >Processes</option>\t\t\t<option value=\"pid5\"   >p "
        "[pid:5]</option>\r\n"
        "</select>&nbsp;&nbsp;<select id=\"selbox-pid5-tid9\" class=\"selectmult\" "
        "onchange=\"change_category_selbox(this.options[this.selectedIndex].value);\">"
        "<option value=\"0\"   >Threads</option>\t\t\t<option value=\"pid5-tid9\"   >p [pid:5] t "
        "[tid:9] [priority:4]</option>\r\n</select>");
}

TEST(Report, EntryDataLinesUpWithTheLabels) {
    struct ROW {
        const char* name;
        std::int32_t first_sample;
        std::vector<float> values;
        std::string data;
    };
    const ROW rows[] = {
        {"made at tick 4", 4, {1, 2}, "4;plot.data = \"1.00,2.00"},
        {"made in the last tick", 7, {}, "7;plot.data = \""},
        {"made at the start", 0, {12.5f, 0.125f}, "0;plot.data = \"12.50,0.12"},
        {"made at the start, never valued", 0, {}, "0;plot.data = \""},
    };
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        REPORT_INPUT input(scratch.path);
        input.Add({11, 0, u"n", u"", 0, row.first_sample, row.values});
        ASSERT_TRUE(input.Generate(nullptr, nullptr)) << row.name;
        std::string page = ReadBytes(scratch.path / "pid11.html");
        page.erase(
            std::remove_if(page.begin(), page.end(),
                           [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
            page.end());
        std::string data = row.data;
        data.erase(std::remove(data.begin(), data.end(), ' '), data.end());
        EXPECT_EQ(Between(page, "plot.first=", "\";"), data) << row.name;
    }
}

TEST(Report, IndexPageFigures) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    // A single tick, so each series on the index page is one number: load 45 and CPU 12.50.
    input.Tick(Calendar(2011, 3, 1, 9, 5, 7, 42), 12.5f, 45);
    DEVICE_PTR device = MakeDevice(2);
    // The page size and memory total in the summary come from the device's sample, not from the
    // ticks above.
    device->AddMemorySample(MakeMemorySample(Stamp(0), 45));
    ASSERT_TRUE(input.Generate(device.get(), nullptr));
    const std::string index = ReadBytes(scratch.path / "index.html");
    EXPECT_NE(index.find("var mem = \"45\";\r\n                         var cpu = "
                         "\"12.50\";\r\n"),
              std::string::npos);
    EXPECT_NE(index.find("Number of Processors: 2, \r\n                         Page size: 4096, "
                         "\r\n                         Memory total: 64 MB<br/>\r\n"),
              std::string::npos);
    EXPECT_NE(index.find("drawGraph(\"canvas_cpu\", cpu, labels);"), std::string::npos);
    // An empty result still means that recording.js holds both the document.write call and the
    // option list, because WrittenBoxes returns a message if either is absent.
    EXPECT_EQ(WrittenBoxes(scratch.path), "") << "no entries, no selection box";
}

// A board of 4 GiB or more sends the saturated size: no truncated "3 GB" in the summary.
TEST(Report, SaturatedMemoryTotalReadsFourGbOrMore) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    input.Tick(Calendar(2011, 3, 1, 9, 5, 7, 42), 12.5f, 45);
    DEVICE_PTR device = MakeDevice(2);
    MEMORY_SAMPLE sample = MakeMemorySample(Stamp(0), 45);
    // Only the total differs from the sample in IndexPageFigures, which reads as 64 MB, so the
    // changed wording comes from this value alone.
    sample.status.dwTotalPhys = MEMORY_SIZE_SATURATED;
    device->AddMemorySample(sample);
    ASSERT_TRUE(input.Generate(device.get(), nullptr));
    EXPECT_NE(ReadBytes(scratch.path / "index.html").find("Memory total: 4 GB or more<br/>"),
              std::string::npos);
}

TEST(Report, WithoutEntriesOnlyTheIndex) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    TEST_OWNER owner;
    ASSERT_TRUE(input.Generate(nullptr, &owner));
    EXPECT_EQ(FileNames(scratch.path), WithResources({"index.html"}));
    // The index is the only page, so progress is reported once, at its starting position.
    EXPECT_EQ(owner.traces.at(0)->positions, std::vector<int>{1});
    // Without a device the total is a plain 0 with no unit.
    EXPECT_NE(ReadBytes(scratch.path / "index.html").find("Memory total: 0<br/>"),
              std::string::npos);
}

// Identifiers at or above 2^31 show signed where they are text, unsigned where they name
// a page, so every option leads to a page that exists.
TEST(Report, LargeIdentifiersLinkToTheirPages) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    // 3000000000 - 2^32 = -1294967296 and 4294967295 - 2^32 = -1. Those are the numbers expected
    // in the option's text, while the file names and option values keep the unsigned forms.
    input.Add({static_cast<std::int32_t>(3000000000u), 0, u"big", u"", 0, 0, {}});
    input.Add({static_cast<std::int32_t>(3000000000u),
               static_cast<std::int32_t>(4294967295u),
               u"big",
               u"t",
               0,
               0,
               {}});
    ASSERT_TRUE(input.Generate(nullptr, nullptr));
    const std::string index = WrittenBoxes(scratch.path);
    for (const char* page : {"pid3000000000", "pid3000000000-tid4294967295"}) {
        EXPECT_TRUE(fs::exists(scratch.path / (std::string(page) + ".html"))) << page;
        EXPECT_NE(index.find("<option value=\"" + std::string(page) + "\""), std::string::npos)
            << page;
    }
    EXPECT_NE(index.find(">big [pid:-1294967296] t [tid:-1] [priority:0]</option>"),
              std::string::npos);
}

// Cancelling at pump n leaves n - 1 pages: none at 1, the index and pid300 at 3, and at 9 all but
// the last, pid7-tid5.
TEST(Report, CancelKeepsThePagesWrittenSoFar) {
    struct ROW {
        int cancel_at_pump;
        std::vector<std::string> pages;
    };
    // Listed in the sorted order of the folder listing, not the order of writing: "-" sorts before
    // ".", so pid20-tid3.html precedes pid20.html.
    const ROW rows[] = {
        {1, {}},
        {3, {"index.html", "pid300.html"}},
        {9,
         {"index.html", "pid20-tid3.html", "pid20.html", "pid300-tid1.html", "pid300-tid2.html",
          "pid300.html", "pid7-tid4.html", "pid7.html"}},
    };
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        REPORT_INPUT input(scratch.path);
        AddEightEntries(input);
        TEST_OWNER owner;
        owner.cancel_at = {row.cancel_at_pump};
        // A cancelled run returns false even though its finished pages stay on disk.
        EXPECT_FALSE(input.Generate(nullptr, &owner)) << "cancel at " << row.cancel_at_pump;
        std::vector<std::string> pages;
        for (const std::string& name : FileNames(scratch.path)) {
            // Only pages are counted, as resource files may lie in the folder too. The length test
            // keeps size() - 5 from wrapping around on short names.
            if (name.size() > 5 && name.substr(name.size() - 5) == ".html")
                pages.push_back(name);
        }
        EXPECT_EQ(pages, row.pages) << "cancel at " << row.cancel_at_pump;
    }
}

TEST(Report, FailsWhenNothingCanBeShownOrWritten) {
    SCRATCH_DIRECTORY scratch;
    {
        REPORT_INPUT input(scratch.path);
        TEST_OWNER owner;
        // An owner that can't show progress stops the run before the index is written.
        owner.can_show_progress = false;
        EXPECT_FALSE(input.Generate(nullptr, &owner));
        EXPECT_FALSE(fs::exists(scratch.path / "index.html"));
    }
    {
        REPORT_INPUT input(scratch.path);
        input.Add({5, 0, u"p", u"", 0, 0, {}});
        // A directory that already has the page's name makes opening the file fail whatever rights
        // the test runs with.
        fs::create_directory(scratch.path / "pid5.html");
        EXPECT_FALSE(input.Generate(nullptr, nullptr)) << "a page that can't be written";
    }
}

TEST(Report, ResourceFilesAreWrittenUnchanged) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    ASSERT_TRUE(input.Generate(nullptr, nullptr));
    struct ROW {
        int id;
        const char* file;
        // Zero marks a file that is no PNG and skips the picture checks below.
        std::uint32_t width; // PNG only
        std::uint32_t height;
    };
    const ROW rows[] = {
        {RES_STYLE_CSS, "style.css", 0, 0},       {RES_PLOT_JS, "plot.js", 0, 0},
        {RES_RAPHAEL_JS, "raphael.js", 0, 0},     {RES_HEADER_BACKGROUND, "headerbg.png", 1, 160},
        {RES_PAGE_BACKGROUND, "pbg.png", 10, 10}, {RES_LOGO, "vexarologo.png", 140, 100}};
    for (const ROW& row : rows) {
        const RESOURCE* resource = GetResource(row.id);
        ASSERT_NE(resource, nullptr) << row.file;
        const std::string bytes = ReadBytes(scratch.path / row.file);
        // The expected string is built with an explicit size, so zero bytes inside the pictures
        // are compared too.
        EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(resource->data), resource->size))
            << row.file;
        if (row.width) {
            // PNG stores its numbers with the highest byte first. Going through unsigned char
            // keeps bytes above 127 from being sign-extended and spilling into the higher bits.
            auto be32 = [&bytes](std::size_t at) {
                return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                                  static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                                  static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                                  static_cast<unsigned char>(bytes[at + 3]));
            };
            // The first signature byte is not a letter, so the name starts at offset 1. Width and
            // height stand at 16 and 20, after the 8-byte signature and the first chunk's length
            // and type.
            EXPECT_EQ(bytes.substr(1, 3), "PNG") << row.file;
            EXPECT_EQ(be32(16), row.width) << row.file;
            EXPECT_EQ(be32(20), row.height) << row.file;
        }
    }
    EXPECT_NE(ReadBytes(scratch.path / "raphael.js").find("Rapha"), std::string::npos);
    // Header and footer appear in the pages exactly as stored, so a bare line feed in a fragment
    // would break the CR LF rule checked on whole pages above.
    for (int id : {RES_PAGE_HEADER, RES_PAGE_MIDDLE, RES_PAGE_FOOTER}) {
        const RESOURCE* fragment = GetResource(id);
        ASSERT_NE(fragment, nullptr) << id;
        const std::string text(reinterpret_cast<const char*>(fragment->data), fragment->size);
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1))
            EXPECT_EQ(text[at - 1], '\r') << "fragment " << id << " at " << at;
    }
}

// Older logs wrote identifiers unsigned: both forms name the same process, and the
// marks show it as the table does.
TEST(ActionMarks, IdentifiersReadInEitherFormShowSigned) {
    SCRATCH_DIRECTORY scratch;
    // Both rows name one process: 3334219832 - 2^32 = -960747464.
    WriteBytes(scratch.path / "actions.csv",
               "Time\tAction\tPID\tProcess\tTID\tThread\tValue\tOutcome\r\n"
               "2026-12-17-05:06:07.008\tkill-process\t3334219832\twlan.exe\t\t\t\tsent\r\n"
               "2026-12-17-05:06:08.008\tkill-process\t-960747464\twlan.exe\t\t\t\tsent\r\n");
    const std::vector<ACTION_MARK> marks = ReadActionMarks(Text(scratch.path.u16string() + u"/"));
    ASSERT_EQ(marks.size(), 2u);
    for (const ACTION_MARK& mark : marks) {
        // The identifier is held unsigned whichever form was read; only the title shows it signed.
        EXPECT_EQ(mark.pid, 3334219832u);
        EXPECT_EQ(mark.title, u"kill-process wlan.exe [pid:-960747464]: sent");
    }
}

// A command goes on the page of the program that had the pid when it was given.
TEST(ActionMarks, MarksOfAReusedPidGoToTheProgramThatHadItThen) {
    SCRATCH_DIRECTORY scratch;
    WriteBytes(scratch.path / "actions.csv",
               "Time\tAction\tPID\tProcess\tTID\tThread\tValue\tOutcome\r\n"
               "2026/12/17-05:06:08:008\tkill-process\t4\talpha\t\t\t\trefused\r\n"
               "2026/12/17-05:06:12:008\tkill-process\t4\tbeta\t\t\t\tsent\r\n");
    REPORT_INPUT input(scratch.path);
    input.Add({4, 0, u"alpha", u"", 0, 0, {1, 1}});
    input.Add({4, 0, u"beta", u"", 0, 3, {2, 2, 2, 2}, 2});
    for (int second = 0; second < 8; ++second)
        input.Tick(Calendar(2026, 12, 17, 5, 6, 7 + second, 8), 10.0f, 40u);
    ASSERT_TRUE(input.Generate(nullptr, nullptr));
    const std::string index = ReadBytes(scratch.path / "index.html");
    EXPECT_NE(index.find("href=\"pid4.html#tick=1\""), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"pid4-2.html#tick=5\""), std::string::npos) << index;
    const std::string first = ReadBytes(scratch.path / "pid4.html");
    const std::string second = ReadBytes(scratch.path / "pid4-2.html");
    EXPECT_NE(first.find("var marks = [[1, \"kill-process alpha"), std::string::npos) << first;
    EXPECT_EQ(first.find("beta"), std::string::npos);
    EXPECT_NE(second.find("var marks = [[5, \"kill-process beta"), std::string::npos) << second;
    EXPECT_EQ(second.find("kill-process alpha"), std::string::npos);
}

} // namespace

namespace {

// Twelve processes: entry i peaks at i MiB of memory and averages i % CPU, so the tables
// hold entries 12 down to 3; a process page charts what memory.csv and threads.csv hold.
TEST(Report, IndexRanksPeakMemoryAndAverageCpuAndPagesChartThem) {
    SCRATCH_DIRECTORY scratch;
    REPORT_INPUT input(scratch.path);
    std::string memory = "TimeStamp";
    // One row per tick, matching the two ticks added below.
    std::string rows[2] = {"t0", "t1"};
    for (int i = 1; i <= 12; ++i) {
        const std::u16string name = u"p" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        // The two values lie half a percent either side of i, so their average is exactly i. Names
        // run from "pb" for 1 to "pm" for 12.
        input.Add(
            {i, 0, name, u"", 0, 0, {static_cast<float>(i) - 0.5f, static_cast<float>(i) + 0.5f}});
        // Every column is named just "p", unlike the entries, so the number in brackets is what
        // ties a column to its process.
        memory += "\t[" + std::to_string(i) + "]p";
        // i << 19 is i half-MiB and i << 20 is i MiB, so the peak is in the second row. Process 1
        // gets 524288 and then 1048576.
        rows[0] += "\t" + std::to_string(i << 19);
        rows[1] += "\t" + std::to_string(i << 20);
    }
    WriteBytes(scratch.path / "memory.csv", memory + "\r\n" + rows[0] + "\r\n" + rows[1] + "\r\n");
    // Process 1 has no thread count at t0 and 3 at t1, which must give a series that starts at
    // tick 1 rather than one with an invented zero.
    WriteBytes(scratch.path / "threads.csv", "TimeStamp\t[1]p\r\nt0\t\r\nt1\t3\r\n");
    for (int second = 0; second < 2; ++second)
        input.Tick(Calendar(2011, 11, 30, 9, 5, 7 + second, 42), 10.0f, 40u);
    ASSERT_TRUE(input.Generate(nullptr, nullptr));

    const std::string index = ReadBytes(scratch.path / "index.html");
    const std::string top = Between(index, "<div class=\"top\">", "</div>");
    std::string expected_memory;
    std::string expected_cpu;
    // Highest first: process 12 has rank 13 - 12 = 1 and process 3 has rank 10. Processes 2 and 1
    // fall off the end.
    for (int i = 12; i >= 3; --i) {
        const std::string row = "<td>" + std::to_string(13 - i) + "</td><td><a href=\"pid" +
                                std::to_string(i) + ".html\">p" +
                                std::string(1, static_cast<char>('a' + i)) +
                                " [pid:" + std::to_string(i) + "]</a></td><td class=\"figure\">";
        // Memory shows three significant digits, so 12 reads 12.0 but 9 reads 9.00. CPU keeps two
        // decimals throughout, as in 12.00 %.
        expected_memory += row + (i >= 10 ? std::to_string(i) + ".0" : std::to_string(i) + ".00") +
                           " MiB</td></tr>";
        expected_cpu += row + std::to_string(i) + ".00 %</td></tr>";
    }
    std::string shown;
    // Collects each row from its first cell through "</tr>", which is 5 characters long, then
    // looks for the next cell behind that row. Captions and table tags are left out this way.
    for (std::size_t at = top.find("<td>"); at != std::string::npos;
         at = top.find("<td>", top.find("</tr>", at))) {
        shown += top.substr(at, top.find("</tr>", at) + 5 - at);
        // The bar goes in where the memory table should end. If that table has a different length
        // the bar is missing or misplaced and the comparison below fails.
        if (shown.size() == expected_memory.size())
            shown += "|";
    }
    EXPECT_EQ(shown, expected_memory + "|" + expected_cpu);
    EXPECT_NE(top.find("<caption>Highest peak memory</caption>"), std::string::npos);
    EXPECT_NE(top.find("<caption>Highest average CPU</caption>"), std::string::npos);

    const std::string page = ReadBytes(scratch.path / "pid1.html");
    // The page charts the memory column as it stands in the file, in bytes and from tick 0.
    EXPECT_NE(page.find("plot.memory = {first: 0, data: \"524288,1048576\"};"), std::string::npos);
    // The empty cell at t0 moves the start to tick 1 and leaves one value.
    EXPECT_NE(page.find("plot.threads = {first: 1, data: \"3\"};"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"canvas_threads\"></div>"), std::string::npos);
    // Without a column of its own in threads.csv, no thread chart.
    EXPECT_EQ(ReadBytes(scratch.path / "pid2.html").find("canvas_threads"), std::string::npos);
}

} // namespace
