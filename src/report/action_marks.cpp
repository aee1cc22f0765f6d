/*
 * Turns the recorder's action log into marks and prints them for a report page. ReadActionMarks
 * parses the file, PlaceActionMarks finds each mark's tick by comparing time labels as text,
 * MarksOf picks those of one page and MarksScript writes them as JavaScript. Placing must come
 * before printing, or every tick is still -1. MarksOf returns pointers into the vector it was
 * given, which must stay alive and not be resized while they are in use.
 */
#include "report/action_marks.h"

#include "actions/action_log.h"
#include "base/fileio.h"
#include "base/id_text.h"
#include "base/string16.h"
#include "base/utf8.h"
#include "report/html_escape.h"

#include "base/number_text.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::vector<std::string> Split(const std::string& line, char separator) {
    // Starting with one part makes n separators give n + 1 parts, so empty fields keep their
    // position.
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

std::u16string Wide(const std::string& utf8) {
    STRING text;
    DecodeUtf8(utf8.c_str(), text);
    return text.GetLength() ? std::u16string(text.GetText(), text.GetLength()) : std::u16string();
}

bool ReadAll(const STRING& path, std::string& out) {
    FILEIO file;
    if (!file.Open(path.GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING))
        return false;
    char chunk[65536];
    // A read error ends the loop like the end of the file, and what was read until then still
    // counts.
    for (std::int32_t got; (got = file.Read(chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Time Action PID Process TID Thread Value Outcome, as the action log writes them.
bool ParseMark(const std::string& line, ACTION_MARK& mark) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() != 8 || f[0].size() < 11 || f[0][10] != '-')
        return false;
    // 2011/11/30-09:05:07:042 becomes the date, a line feed and 09:05:07:042, the spelling
    // PlaceActionMarks compares with.
    mark.label = f[0].substr(0, 10) + "\n" + f[0].substr(11);
    // Older logs wrote identifiers unsigned; titles show them signed either way.
    mark.has_pid = ParseIdText(f[2], mark.pid);
    mark.has_tid = ParseIdText(f[4], mark.tid);
    std::string title = f[1];
    if (mark.has_pid)
        title += " " + f[3] + " [pid:" + IdText(mark.pid) + "]";
    if (mark.has_tid)
        title += " [tid:" + IdText(mark.tid) + "]" + (f[5].empty() ? "" : " " + f[5]);
    if (!f[6].empty())
        title += " " + f[6];
    title += ": " + f[7];
    mark.title = Wide(title);
    // Matches only at the start of the outcome, so a reason may follow the word.
    mark.refused = f[7].rfind("refused", 0) == 0;
    return true;
}

} // namespace

std::vector<ACTION_MARK> ReadActionMarks(const STRING& folder) {
    STRING path;
    path.Format(u"%s%s", folder, kActionLogName);
    std::string text;
    std::vector<ACTION_MARK> marks;
    if (!ReadAll(path, text))
        return marks;
    bool header = true;
    for (std::string& line : Split(text, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ACTION_MARK mark;
        // The empty piece after the final line feed fails the field count in ParseMark; lines that
        // do not parse are left out silently.
        if (!header && ParseMark(line, mark))
            marks.push_back(std::move(mark));
        header = false;
    }
    return marks;
}

std::vector<const ACTION_MARK*> MarksOf(const std::vector<ACTION_MARK>& marks, std::uint32_t pid,
                                        std::uint32_t tid) {
    std::vector<const ACTION_MARK*> chosen;
    for (const ACTION_MARK& mark : marks) {
        // With tid 0 only marks naming no thread are taken, so a thread's commands do not show on
        // the page of its process too.
        if (mark.has_pid && mark.pid == pid &&
            (tid ? mark.has_tid && mark.tid == tid : !mark.has_tid))
            chosen.push_back(&mark);
    }
    return chosen;
}

void PlaceActionMarks(std::vector<ACTION_MARK>& marks, const std::string& labels) {
    // Each label as the marks spell theirs: the queue writes the line feed as "\n".
    std::vector<std::string> ticks;
    for (std::size_t at = labels.find('"'); at != std::string::npos;) {
        const std::size_t end = labels.find('"', at + 1);
        if (end == std::string::npos)
            break;
        std::string label = labels.substr(at + 1, end - at - 1);
        const std::size_t escape = label.find("\\n");
        if (escape != std::string::npos)
            label.replace(escape, 2, "\n");
        ticks.push_back(std::move(label));
        at = labels.find('"', end + 1);
    }
    for (ACTION_MARK& mark : marks) {
        // Finds the first tick later than the mark, then steps back one; this needs ticks in
        // ascending text order. With ticks at 09:05:07:000 and 09:05:08:000 a mark at 09:05:07:500
        // gets 1 - 1 = 0, one at exactly 09:05:08:000 gets 1, and one before both gets -1.
        const auto after = std::upper_bound(ticks.begin(), ticks.end(), mark.label);
        mark.tick = (after - ticks.begin()) - 1;
    }
}

std::string MarksScript(const std::vector<const ACTION_MARK*>& marks) {
    if (marks.empty())
        return std::string();
    std::string script = "<script type=\"text/javascript\">var marks = [";
    for (const ACTION_MARK* mark : marks) {
        if (mark != marks.front())
            script += ", ";
        script += "[";
        AppendInteger(script, mark->tick);
        script += ", \"";
        AppendScriptEscaped(script, mark->title);
        script += mark->refused ? "\", 1]" : "\", 0]";
    }
    script += "];</script>";
    return script;
}
