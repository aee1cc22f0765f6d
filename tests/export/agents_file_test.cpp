// The agents file as users write it, and every fault that must name its line.
#include "export/agents_file.h"

#include "../controller/temp_folder.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(AgentsFile, ReadsAgentsLabelsAndComments) {
    const std::string text = "# plant 4\n"
                             "\n"
                             "board1:8291 site=plant-4 rack=\"B 2 #\"   # the first\n"
                             "  10.0.4.17:8292\t_zone=\"a\\\"b\\\\\"\r\n"
                             "lab-a:1 note=x#y";
    std::vector<LISTED_AGENT> agents;
    std::string error;
    ASSERT_TRUE(ParseAgentsFile(text, "agents.txt", agents, error)) << error;
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_EQ(agents[0].host, "board1");
    EXPECT_EQ(agents[0].port, 8291);
    EXPECT_EQ(agents[0].labels, (LABELS{{"site", "plant-4"}, {"rack", "B 2 #"}}));
    EXPECT_EQ(agents[1].host, "10.0.4.17");
    EXPECT_EQ(agents[1].labels, (LABELS{{"_zone", "a\"b\\"}}));
    EXPECT_EQ(agents[1].line, 4);
    // A # inside a bare value is part of it, as is the quoted one in rack; only the # after a
    // blank on board1's line starts a comment.
    EXPECT_EQ(agents[2].labels, (LABELS{{"note", "x#y"}}));
}

TEST(AgentsFile, FaultsNameTheFileAndLine) {
    struct CASE {
        std::string line;
        std::string error;
    };
    const CASE cases[] = {
        {"board1", "\"board1\" is no HOST:PORT"},
        {"board1:0", "\"board1:0\" is no HOST:PORT with a port from 1 to 65535"},
        {":8291", "is no HOST:PORT"},
        {"b:1 9site=x", "label name \"9site\" must start with a letter or _"},
        {"b:1 site-a=x", "\"site-a=x\" is no label"},
        {"b:1 site", "\"site\" is no label"},
        {"b:1 __meta=x", "starts with __, which Prometheus keeps for itself"},
        {"b:1 device=x", "label \"device\" is one serve or Prometheus sets itself"},
        {"b:1 name=x", "label \"name\" is one serve"},
        {"b:1 instance=x", "label \"instance\" is one serve"},
        {"b:1 site=a site=b", "label \"site\" is given twice"},
        {"b:1 site=", "label \"site\" has no value"},
        {"b:1 site=\"open", "a quoted value is not closed"},
        {"b:1 site=\"a\"b", "a blank must follow the closing quote"},
        {"b:1 site=\xC3(", "the value of label \"site\" is not UTF-8"},
        {"b:1 site=\xED\xA0\x80", "not UTF-8"}, // a surrogate
        {"b:1 site=\xC0\xAF", "not UTF-8"},     // overlong
        {"first:1\nb:1\nb:1 site=x", "b:1 is already on line 3"},
        {std::string(kAgentsFileMaxLine + 1, 'x'), "longer than 4096 bytes"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<LISTED_AGENT> agents;
        std::string error;
        EXPECT_FALSE(ParseAgentsFile("# header\n" + c.line + "\n", "fleet.txt", agents, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        const std::size_t lines = std::count(c.line.begin(), c.line.end(), '\n') + 2;
        EXPECT_EQ(error.rfind("fleet.txt:" + std::to_string(lines) + ": ", 0), 0u) << error;
        // Agents read before the fault must not be handed out either: first:1 is a good line, yet
        // the list stays empty.
        EXPECT_TRUE(agents.empty());
    }
    std::string labels = "b:1";
    // The <= adds one label more than allowed: l0 to l32 make 33 against a limit of 32.
    for (std::size_t i = 0; i <= kAgentsFileMaxLabels; ++i)
        labels += " l" + std::to_string(i) + "=v";
    std::vector<LISTED_AGENT> agents;
    std::string error;
    EXPECT_FALSE(ParseAgentsFile(labels, "fleet.txt", agents, error));
    EXPECT_NE(error.find("more than 32 labels"), std::string::npos) << error;
}

TEST(AgentsFile, AFileThatCannotBeReadOrIsTooLargeIsRefused) {
    TEMP_FOLDER folder;
    std::vector<LISTED_AGENT> agents;
    std::string error;
    EXPECT_FALSE(ReadAgentsFile((folder.path / "missing.txt").string(), agents, error));
    EXPECT_NE(error.find("missing.txt: cannot be read"), std::string::npos) << error;
    const std::string large = (folder.path / "large.txt").string();
    {
        std::ofstream file(large);
        // Seeking to the limit and writing there puts the file just over it without filling 16 MiB
        // by hand. The block closes the stream, so the full size is on disk before the read.
        file.seekp(static_cast<std::streamoff>(kAgentsFileMaxBytes));
        file << '\n';
    }
    EXPECT_FALSE(ReadAgentsFile(large, agents, error));
    EXPECT_NE(error.find("larger than 16 MiB"), std::string::npos) << error;
    const std::string good = (folder.path / "good.txt").string();
    std::ofstream(good) << "b:1 site=x\n";
    EXPECT_TRUE(ReadAgentsFile(good, agents, error)) << error;
    // The list was passed to both refused reads before, so a count of 1 also shows that they left
    // nothing behind.
    EXPECT_EQ(agents.size(), 1u);
}

} // namespace
