/*
 * Turns the text of an agents file into a list of hosts, ports and labels, all or nothing: the
 * first fault stops the parse, empties the list and is told with file name and line number.
 * ReadAgentsFile checks the size and loads the bytes, then ParseAgentsFile cuts them into lines
 * and gives each to a LINE_READER, which holds the position in the line. Word must be called first
 * for the address, then Label until it returns false. The reader judges only the form of a label;
 * LabelFault judges its name and value against those already taken.
 */
#include "export/agents_file.h"

#include "base/int_in_range.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Well-formed UTF-8 without overlong forms or surrogates, as the exposition format needs.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow. 0x80 to 0xC1 and 0xF5 upward can start no
        // valid sequence and get 4, which the next test refuses.
        const std::size_t more = c < 0x80                ? 0
                                 : c >= 0xC2 && c < 0xE0 ? 1
                                 : c >= 0xE0 && c < 0xF0 ? 2
                                 : c >= 0xF0 && c < 0xF5 ? 3
                                                         : 4;
        if (more == 4 || i + more >= text.size())
            return false;
        // The mask leaves the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for one, two and
        // three more bytes. 0xC3 0xA9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        unsigned code = more == 0 ? c : c & (0x3Fu >> more);
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs each length: 0xE0 0x80 0x80 decodes to 0, below 0x800, and
        // is refused as overlong.
        const unsigned lowest[] = {0, 0x80, 0x800, 0x10000};
        if (code < lowest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// Reads one line's words: HOST:PORT, then NAME=VALUE each, VALUE plain or in double
// quotes with \" and \\; a word starting with # ends the line.
class LINE_READER {
public:
    explicit LINE_READER(std::string_view text) : line(text) {}

    // The next word up to a blank; empty at the end or at a comment.
    std::string_view Word() {
        Skip();
        const std::size_t start = at;
        while (at < line.size() && !IsBlank(line[at]))
            ++at;
        return line.substr(start, at - start);
    }

    // The next label; false with `error` set when it is malformed, false with `error`
    // empty at the end of the line.
    bool Label(std::string& name, std::string& value, std::string& error) {
        Skip();
        if (at == line.size())
            return false;
        const std::size_t start = at;
        while (at < line.size() && IsNameChar(line[at]))
            ++at;
        name = line.substr(start, at - start);
        // An empty name or one that starts with a digit gets through here when = follows;
        // LabelFault refuses it.
        if (at == line.size() || line[at] != '=') {
            std::size_t end = at;
            while (end < line.size() && !IsBlank(line[end]))
                ++end;
            error = "\"" + std::string(line.substr(start, end - start)) +
                    "\" is no label (NAME=VALUE, the name of letters, digits and _)";
            return false;
        }
        ++at;
        value.clear();
        if (at < line.size() && line[at] == '"')
            return Quoted(value, error);
        while (at < line.size() && !IsBlank(line[at]))
            value += line[at++];
        return true;
    }

private:
    void Skip() {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        // Only a # at the start of a word is a comment; in site=a#b it belongs to the value.
        if (at < line.size() && line[at] == '#')
            at = line.size();
    }

    bool Quoted(std::string& value, std::string& error) {
        for (++at; at < line.size(); ++at) {
            char c = line[at];
            if (c == '"') {
                ++at;
                if (at < line.size() && !IsBlank(line[at])) {
                    error = "a blank must follow the closing quote";
                    return false;
                }
                return true;
            }
            if (c == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\'))
                c = line[++at];
            value += c;
        }
        error = "a quoted value is not closed";
        return false;
    }

    std::string_view line;
    std::size_t at = 0;
};

bool ParseAddress(std::string_view word, LISTED_AGENT& agent) {
    // The last colon splits the word, so a host may hold colons itself: ::1:8080 gives host ::1
    // and port 8080. The range check makes the cast to 16 bits exact.
    const std::size_t colon = word.rfind(':');
    std::int64_t port = 0;
    if (colon == std::string_view::npos || colon == 0 ||
        !ParseIntInRange(word.substr(colon + 1), 1, 65535, port))
        return false;
    agent.host = word.substr(0, colon);
    agent.port = static_cast<std::uint16_t>(port);
    return true;
}

// The reason `name`=`value` cannot be added to `labels`; empty when it can.
std::string LabelFault(const std::string& name, const std::string& value, const LABELS& labels) {
    if (name.empty() || !IsNameStart(name[0]))
        return "label name \"" + name + "\" must start with a letter or _";
    if (name.rfind("__", 0) == 0)
        return "label name \"" + name + "\" starts with __, which Prometheus keeps for itself";
    if (IsReservedLabel(name))
        return "label \"" + name + "\" is one serve or Prometheus sets itself";
    for (const auto& [given, unused] : labels)
        if (given == name)
            return "label \"" + name + "\" is given twice";
    if (value.empty())
        return "label \"" + name + "\" has no value (Prometheus takes an empty one as no label)";
    if (!IsUtf8(value))
        return "the value of label \"" + name + "\" is not UTF-8";
    // Asked before the label is added, so 32 pass and the next one is refused.
    if (labels.size() >= kAgentsFileMaxLabels)
        return "more than " + std::to_string(kAgentsFileMaxLabels) + " labels";
    return "";
}

} // namespace

bool IsReservedLabel(std::string_view name) {
    const char* const reserved[] = {"device", "pid", "tid", "name", "thread", "job", "instance"};
    // The string_view makes this compare text, not pointers; case counts, so Job is not reserved.
    return std::find(std::begin(reserved), std::end(reserved), name) != std::end(reserved);
}

bool ParseAgentsFile(std::string_view text, const std::string& file_name,
                     std::vector<LISTED_AGENT>& agents, std::string& error) {
    agents.clear();
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = file_name + ":" + std::to_string(number) + ": " + why;
        agents.clear();
        return false;
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // Past the newline, or past the end for a last line without one; a newline at the very end
        // starts no further line.
        at = end + 1;
        ++number;
        if (line.size() > kAgentsFileMaxLine)
            return fail("longer than " + std::to_string(kAgentsFileMaxLine) + " bytes");
        LINE_READER reader(line);
        const std::string_view address = reader.Word();
        if (address.empty())
            continue;
        LISTED_AGENT agent;
        agent.line = number;
        if (!ParseAddress(address, agent))
            return fail("\"" + std::string(address) +
                        "\" is no HOST:PORT with a port from 1 to 65535");
        for (const LISTED_AGENT& other : agents)
            if (other.host == agent.host && other.port == agent.port)
                return fail(std::string(address) + " is already on line " +
                            std::to_string(other.line));
        std::string name, value, why;
        while (reader.Label(name, value, why)) {
            why = LabelFault(name, value, agent.labels);
            if (!why.empty())
                return fail(why);
            agent.labels.emplace_back(std::move(name), std::move(value));
        }
        // LabelFault left `why` empty after each accepted label, so text here can only come from
        // Label and means a malformed one rather than the line's end.
        if (!why.empty())
            return fail(why);
        agents.push_back(std::move(agent));
    }
    return true;
}

// A failure before the parse leaves `agents` as it was; one found by ParseAgentsFile empties it.
bool ReadAgentsFile(const std::string& file_name, std::vector<LISTED_AGENT>& agents,
                    std::string& error) {
    std::ifstream file(file_name, std::ios::binary);
    if (!file) {
        error = file_name + ": cannot be read";
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 when the stream cannot seek; tested before the cast below, which would turn
    // it into a huge size.
    if (size < 0) {
        error = file_name + ": cannot be read";
        return false;
    }
    if (static_cast<std::uint64_t>(size) > kAgentsFileMaxBytes) {
        error = file_name + ": larger than " + std::to_string(kAgentsFileMaxBytes >> 20) + " MiB";
        return false;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(text.data(), size)) {
        error = file_name + ": cannot be read";
        return false;
    }
    return ParseAgentsFile(text, file_name, agents, error);
}
