#pragma once
// The agents file of `serve`: one agent a line, `HOST:PORT` and then labels of its own
// (`site=plant-4 rack="B 2"`) that go on every series of that device; `#` starts a
// comment. Read at start and again on SIGHUP.
#include "export/device_figures.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LISTED_AGENT {
    std::string host;
    std::uint16_t port = 0;
    LABELS labels;
    int line = 0;
};

// Bounds on what is read: a longer file or line, or more labels, is refused.
constexpr std::size_t kAgentsFileMaxBytes = 16u << 20;
constexpr std::size_t kAgentsFileMaxLine = 4096;
constexpr std::size_t kAgentsFileMaxLabels = 32;

// The labels serve puts on its series itself, and those Prometheus sets on a scrape.
bool IsReservedLabel(std::string_view name);

// False with "FILE:LINE: what is wrong" in `error` at the first line that cannot be used:
// no HOST:PORT, a port out of 1 to 65535, a label name that breaks Prometheus's rules
// ([a-zA-Z_][a-zA-Z0-9_]*, not starting with "__"), a reserved or repeated label, a
// value that is not UTF-8, an agent listed twice.
bool ParseAgentsFile(std::string_view text, const std::string& file_name,
                     std::vector<LISTED_AGENT>& agents, std::string& error);
// The same from the file itself; a file that cannot be read is an error too.
bool ReadAgentsFile(const std::string& file_name, std::vector<LISTED_AGENT>& agents,
                    std::string& error);
