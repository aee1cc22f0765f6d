/*
 * Checks how a command-line session reads its settings from plexa.cfg and the options, and what it
 * prints when a value is unusable or a connection fails. The fixture moves the process into a
 * temporary directory and collects the session's messages in a temporary file, which the tests
 * read back with Printed. The connection tests use loopback sockets set up to stay silent or to
 * refuse. On Windows a single skipped test takes the place of all this.
 */
#include "session.h"

#include "../controller/temp_folder.h"
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(CliSession, NeedsPosixSockets) {
    GTEST_SKIP() << "the tests listen and connect through POSIX sockets";
}
#else

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs in a fresh current directory, where the session looks for plexa.cfg; keeps what
// the session prints.
class CliSessionTest : public ::testing::Test {
protected:
    CliSessionTest() : messages(std::tmpfile()) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path);
    }
    ~CliSessionTest() override {
        // folder is a member and is destroyed after this body, so by then the process is back in
        // its old directory.
        std::filesystem::current_path(previous);
        std::fclose(messages);
    }

    void WriteConfig(const std::u16string& text) const {
        WriteBytes(folder.path / "plexa.cfg", Utf16Bytes(text));
    }

    std::string Printed() const {
        // Flushing and rewinding make the whole file readable from its start, so a second call
        // returns the earlier text again along with anything new.
        std::fflush(messages);
        std::rewind(messages);
        std::string text;
        for (int c; (c = std::fgetc(messages)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }

    TEMP_FOLDER folder;
    std::filesystem::path previous;
    std::FILE* messages;
};

// An empty argument means that the option was not given, so the file or the default decides.
CLI_OPTIONS Options(const char* address = "", const char* port = "", const char* interval = "") {
    CLI_OPTIONS options;
    options.address = address;
    options.port = port;
    options.interval = interval;
    return options;
}

TEST_F(CliSessionTest, UnusableSettingsNameTheFileAndLine) {
    struct CASE {
        const char* name;
        std::u16string file;
        CLI_OPTIONS options;
        bool loaded;
        // Compared as a prefix, because some rows leave the rest of the line open, such as the
        // reason after an unknown host. An empty message demands that nothing is printed.
        std::string message;
    };
    const CASE cases[] = {
        {"port", u"# note\r\nport:80x\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:2: the port \"80x\" is not a number from 1 to 65535\n"},
        {"interval", u"snap_interval:499\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:1: the polling interval \"499\": Interval must be between 500 "
         "and 86400000 ms\n"},
        {"agent priority", u"port:1\r\nip:127.0.0.1\r\ntarvik_priority:abc\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:3: the agent priority \"abc\" is not a number from 1 to 255\n"},
        {"unknown host", u"ip:no-such-host.invalid\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:1: unknown host \"no-such-host.invalid\": "},
        {"unknown host from the option", u"", Options("no-such-host.invalid"), false,
         "vexaro-cli: unknown host \"no-such-host.invalid\": "},
        {"escape sequences in a value", u"port:\u001b]0;x\u0007\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:1: the port \"?]0;x?\" is not"},
        {"an option overrides the file's line", u"port:80x\r\nsnap_interval:1\r\n",
         Options("", "9000", "2000"), true, ""},
        {"host names resolve", u"ip:localhost\r\n", Options(), true, ""},
        {"CPU alarm threshold", u"port:1\r\nredcpu:abc\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:2: the CPU alarm threshold \"abc\" is not a number from 0 to "
         "100\n"},
        {"CPU alarm threshold above 100", u"redcpu:101\r\n", Options(), false,
         "vexaro-cli: plexa.cfg:1: the CPU alarm threshold \"101\" is not"},
        {"a file without any setting is told", u"# notes only\r\nPort:1\r\n", Options(), true,
         "vexaro-cli: plexa.cfg holds no setting; using the defaults\n"},
    };
    for (const CASE& c : cases) {
        WriteConfig(c.file);
        // Rewinding flushes what is buffered before the file is cut to zero and puts the next
        // write at offset 0; without it, old text could appear in this row's output.
        std::rewind(messages);
        ASSERT_EQ(ftruncate(fileno(messages), 0), 0);
        CLI_SESSION session(messages);
        EXPECT_EQ(session.LoadSettings(c.options), c.loaded) << c.name;
        const std::string printed = Printed();
        if (c.message.empty())
            EXPECT_EQ(printed, "") << c.name;
        else
            EXPECT_EQ(printed.rfind(c.message, 0), 0u) << c.name << ": " << printed;
    }
}

// A file as editors write it (UTF-8, LF, no final line end) is read, not ignored.
TEST_F(CliSessionTest, Utf8SettingsWithLineFeedsAreRead) {
    // The three leading bytes are the UTF-8 byte order mark. They must not become part of the
    // first name, or port would not be recognised.
    WriteBytes(folder.path / "plexa.cfg", "\xEF\xBB\xBFport:9\nsnap_interval:2500");
    int interval_ms = 0;
    ASSERT_TRUE(LoadInterval(Options(), messages, interval_ms));
    EXPECT_EQ(interval_ms, 2500);
    CLI_SESSION session(messages);
    ASSERT_TRUE(session.LoadSettings(Options()));
    EXPECT_EQ(Utf8(session.view.GetSetting(MONITOR_SETTING::Port)), "9");
    EXPECT_EQ(Printed(), "");
}

// serve takes only the interval from the file: its other settings do not concern it.
TEST_F(CliSessionTest, ServeIntervalComesFromTheOptionTheFileOrTheDefault) {
    struct CASE {
        const char* name;
        std::u16string file;
        const char* option;
        bool loaded;
        int interval_ms;
        std::string message;
    };
    // The second row holds a bad port and an unknown host, yet loads without a message. An option
    // of 750 beats 2500 in the file, and with neither the interval is 1000.
    const CASE cases[] = {
        {"no file", u"", "", true, 1000, ""},
        {"the file's", u"port:80x\r\nip:no-such-host.invalid\r\nsnap_interval:2500\r\n", "", true,
         2500, ""},
        {"the option's", u"snap_interval:2500\r\n", "750", true, 750, ""},
        {"unusable in the file", u"\r\nsnap_interval:499\r\n", "", false, 0,
         "vexaro-cli: plexa.cfg:2: the polling interval \"499\": Interval must be between 500 "
         "and 86400000 ms\n"},
    };
    for (const CASE& c : cases) {
        // An empty file text stands for no file at all, so the one from the previous row has to go
        // first.
        std::filesystem::remove(folder.path / "plexa.cfg");
        if (!c.file.empty())
            WriteConfig(c.file);
        std::rewind(messages);
        ASSERT_EQ(ftruncate(fileno(messages), 0), 0);
        int interval_ms = 0;
        EXPECT_EQ(LoadInterval(Options("", "", c.option), messages, interval_ms), c.loaded)
            << c.name;
        if (c.loaded) {
            EXPECT_EQ(interval_ms, c.interval_ms) << c.name;
        }
        EXPECT_EQ(Printed(), c.message) << c.name;
    }
}

// The agent echoes its own interval into the settings; the stall limit must keep
// following the interval that was asked for.
TEST_F(CliSessionTest, StallLimitFollowsTheRequestedInterval) {
    struct CASE {
        const char* interval;
        int limit_ms;
    };
    // Both limits fit three times the interval with a floor of 10000 ms: 30000 gives 90000, while
    // 3 * 1000 is raised to 10000. The first row is the one that would expose use of the echoed
    // 500, since that would give the floor.
    for (const CASE& c : {CASE{"30000", 90000}, CASE{"1000", 10000}}) {
        CLI_SESSION session(messages);
        ASSERT_TRUE(session.LoadSettings(Options("", "", c.interval)));
        STRING echoed;
        echoed.Assign(u"500");
        session.view.SetSetting(MONITOR_SETTING::Interval, echoed);
        EXPECT_EQ(session.StallLimitMs(), c.limit_ms) << c.interval;
    }
}

// A listener whose queue is full drops further connection requests: a connect to it
// waits as one to a host that never answers does.
class UNANSWERED_PORT {
public:
    UNANSWERED_PORT() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads it back.
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener, 0);
        socklen_t length = sizeof(address);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = std::to_string(ntohs(address.sin_port));
        for (int i = 0; i < 3; ++i) {
            // Non-blocking sockets let the constructor go on while their connects are pending.
            // They stay open in fillers so that the queue remains full.
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            fillers.push_back(filler);
        }
    }
    ~UNANSWERED_PORT() {
        for (int filler : fillers)
            close(filler);
        close(listener);
    }

    int listener;
    std::vector<int> fillers;
    std::string port;
};

TEST_F(CliSessionTest, ConnectGivesUpWhenTheAgentDoesNotAnswer) {
    UNANSWERED_PORT agent;
    CLI_SESSION session(messages);
    ASSERT_TRUE(session.LoadSettings(Options("", agent.port.c_str())));
    session.connect_timeout_ms = 300;
    EXPECT_EQ(session.Connect(), EXIT_FAILED);
    EXPECT_EQ(Printed(),
              "vexaro-cli: 127.0.0.1:" + agent.port + ": no answer within 0.3 s; giving up\n");
    EXPECT_EQ(session.monitor.GetConnectionState(), CONNECTION_DISCONNECTED);
}

TEST_F(CliSessionTest, RefusedConnectSaysWhyInWords) {
    UNANSWERED_PORT closed;
    close(closed.listener);
    // The destructor closes listener again; with -1 that call fails instead of hitting a
    // descriptor number that may have been reused.
    closed.listener = -1;
    CLI_SESSION session(messages);
    ASSERT_TRUE(session.LoadSettings(Options("localhost", closed.port.c_str())));
    EXPECT_EQ(session.Connect(), EXIT_FAILED);
    // The number behind ECONNREFUSED differs between systems, so it is taken from the macro. The
    // host appears as typed, not as its address.
    EXPECT_EQ(Printed(), "vexaro-cli: localhost:" + closed.port + ": Failed to connect. Error: " +
                             std::to_string(ECONNREFUSED) + " (Connection refused)\n");
}

} // namespace

#endif // _WIN32
