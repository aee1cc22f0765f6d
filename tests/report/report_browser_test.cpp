// Opens a generated report in headless Chromium and checks that the curves were drawn.
// Skipped where no chromium is installed.
#include "recording/history.h"
#include "report_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

using namespace report_test;

std::string ChromiumPath() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(candidate))
            return candidate;
    }
    return std::string();
}

// The page's DOM after its scripts and timers ran.
std::string DumpDom(const std::string& chromium, const fs::path& page, const fs::path& profile) {
    const std::string command =
        chromium +
        " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --virtual-time-budget=5000"
        " --user-data-dir='" +
        profile.string() + "' --dump-dom 'file://" + page.string() + "' 2>/dev/null";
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

// Curves are the filled green paths plot.js draws over the grid.
int CurvePaths(const std::string& dom) {
    static const std::regex curve("<path[^>]*fill=\"#00ff00\"[^>]*>");
    return static_cast<int>(
        std::distance(std::sregex_iterator(dom.begin(), dom.end(), curve), std::sregex_iterator()));
}

TEST(ReportInBrowser, CurvesAreDrawn) {
#ifdef _WIN32
    GTEST_SKIP() << "drives chromium through a POSIX shell command line";
#endif
    const std::string chromium = ChromiumPath();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, Calendar(2011, 3, 1, 9, 5, 7, 42)));
    for (int t = 0; t < 40; ++t) {
        TICK tick{Stamp(t), static_cast<std::uint32_t>(40 + t % 7), {{10, u"alpha<1>"}}, {}};
        tick.threads.push_back({10, 100, static_cast<std::uint64_t>(t * t) * 100'000, 251});
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    STRING folder;
    ASSERT_TRUE(history.Close(device.get(), folder, nullptr));
    const fs::path report = Narrow(folder);
    struct ROW {
        const char* page;
        int curves;
    };
    const ROW rows[] = {{"index.html", 2}, {"pid10.html", 1}, {"pid10-tid100.html", 1}};
    for (const ROW& row : rows) {
        const std::string dom = DumpDom(chromium, report / row.page, scratch.path / "profile");
        ASSERT_NE(dom.find("<svg"), std::string::npos) << row.page << ":\n" << dom.substr(0, 2000);
        EXPECT_EQ(CurvePaths(dom), row.curves) << row.page;
        EXPECT_NE(dom.find("<text"), std::string::npos) << row.page << ": labels";
        SaveScreenshot(chromium, report / row.page, scratch.path / "profile");
    }
}

} // namespace
