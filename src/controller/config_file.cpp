/*
 * Reads the settings file into MONITOR_SETTINGS and rewrites it around the lines that are no
 * setting. Reading goes from bytes through FormOf, DecodeText and SplitLines to single lines,
 * which ParseLine and KeyIndex match to a setting. Writing first reads the old file the same way,
 * replaces the lines of known keys and encodes the result in the form it found. Values are stored
 * unchecked while reading; IsWholeNumberIn and IsUsableRedCpu are separate tests.
 */
#include "controller/config_file.h"

#include "base/int_in_range.h"
#include "base/leading_int.h"

#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/utf8.h"
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

// red_cpu_text stays empty and source_line stays 0 until a file supplies the values, so defaults
// can be told from what was read.
MONITOR_SETTINGS::MONITOR_SETTINGS() : red_cpu(90) {
    port.Assign(u"8291");
    ip.Assign(u"127.0.0.1");
    snap_interval.Assign(u"1000");
    tarvik_priority.Assign(u"100");
}

std::int32_t ParseSettingInteger(const STRING& text) {
    return ParseLeadingInt(text.GetText());
}

bool IsWholeNumberIn(const STRING& text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    return ParseIntInRange(std::u16string_view(text.GetLength() ? text.GetText() : u"",
                                               static_cast<std::size_t>(text.GetLength())),
                           low, high, value);
}

bool IsUsableRedCpu(const STRING& text) {
    return IsWholeNumberIn(text, 0, 100);
}

std::u16string RedCpuRefusal(const MONITOR_SETTINGS& settings) {
    const std::string line = std::to_string(settings.source_line[CONFIG_RED_CPU]);
    // Quotes the text from the file, since red_cpu holds only the number parsed from it. An empty
    // STRING has null text, from which a u16string must not be built.
    const std::u16string text(settings.red_cpu_text.GetLength() ? settings.red_cpu_text.GetText()
                                                                : u"");
    return std::u16string(CONFIG_FILE_NAME) + u":" + std::u16string(line.begin(), line.end()) +
           u": the CPU alarm threshold \"" + text + u"\" is not a number from 0 to 100";
}

void RememberRecentDevice(std::vector<std::u16string>& recent, const std::u16string& device) {
    if (device.empty())
        return;
    // Removing before inserting moves a known device instead of repeating it: A, B, C with B
    // becomes B, A, C. A ninth device pushes out the last one.
    std::erase(recent, device);
    recent.insert(recent.begin(), device);
    if (recent.size() > CONFIG_MAX_RECENT)
        recent.resize(CONFIG_MAX_RECENT);
}

namespace {

// In the order of CONFIG_KEY, because KeyIndex returns the position found here as the key.
const char16_t* const kKeyNames[CONFIG_KEY_COUNT] = {u"port", u"ip", u"snap_interval", u"redcpu",
                                                     u"tarvik_priority"};

// WriteConfig copies Other lines as they are and drops EmptyKey lines, while the fate of a Setting
// line depends on its key.
enum class LINE_KIND { Other, EmptyKey, Setting };

struct CONFIG_LINE {
    LINE_KIND kind = LINE_KIND::Other;
    std::u16string key;
    std::u16string value;
};

CONFIG_LINE ParseLine(const STRING& line) {
    CONFIG_LINE parsed;
    const std::u16string text(line.GetLength() ? line.GetText() : u"");
    const std::size_t colon = text.find(u':');
    if (colon == std::u16string::npos || text.find(u':', colon + 1) != std::u16string::npos)
        return parsed;
    parsed.kind = colon == 0 ? LINE_KIND::EmptyKey : LINE_KIND::Setting;
    parsed.key = text.substr(0, colon);
    parsed.value = text.substr(colon + 1);
    return parsed;
}

// 0 to 7 for "recent1" to "recent8"; -1 otherwise.
int RecentIndex(const std::u16string& key) {
    if (key.size() != 7 || key.compare(0, 6, u"recent") != 0 || key[6] < u'1' || key[6] > u'8')
        return -1;
    return key[6] - u'1';
}

int KeyIndex(const std::u16string& key) {
    for (int k = 0; k < CONFIG_KEY_COUNT; ++k) {
        if (key == kKeyNames[k])
            return k;
    }
    return -1;
}

void ApplySetting(MONITOR_SETTINGS& settings, int key, const std::u16string& value) {
    STRING text;
    text.Assign(value.c_str(), static_cast<std::int32_t>(value.size()));
    switch (key) {
    case CONFIG_PORT:
        settings.port = text;
        break;
    case CONFIG_IP:
        settings.ip = text;
        break;
    case CONFIG_INTERVAL:
        settings.snap_interval = text;
        break;
    case CONFIG_RED_CPU:
        settings.red_cpu = ParseSettingInteger(text);
        // Kept beside the number so that RedCpuRefusal can show what the file said.
        settings.red_cpu_text = text;
        break;
    case CONFIG_PRIORITY:
        settings.tarvik_priority = text;
        break;
    default:
        break;
    }
}

// "%s" of an empty STRING must print nothing, not "(null)".
const char16_t* TextOf(const STRING& text) {
    return text.GetLength() ? text.GetText() : u"";
}

// What was read past this many bytes is ignored: a settings file is a few hundred bytes.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

bool ReadAllBytes(const char16_t* path, std::string& bytes) {
    FILEIO file;
    if (!file.Open(path, FILEIO_READ | FILEIO_OPEN_EXISTING))
        return false;
    char chunk[4096];
    for (std::int32_t got; bytes.size() < kMaxConfigBytes &&
                           (got = file.Read(chunk, static_cast<std::int32_t>(sizeof chunk))) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    // After a short read the last chunk can overshoot the limit by up to 4095 bytes.
    if (bytes.size() > kMaxConfigBytes)
        bytes.resize(kMaxConfigBytes);
    return true;
}

// UTF-16LE unless the bytes say UTF-8: its byte-order mark, or a first character that is
// not ASCII in UTF-16LE's form (a zero high byte).
CONFIG_FORM FormOf(const std::string& bytes) {
    CONFIG_FORM form;
    // The marks are tested first, because FF FE has a second byte that is not zero and would pass
    // for UTF-8 below. Without a mark, 70 00 is UTF-16LE and 70 6F is UTF-8; a single byte is
    // UTF-8, and an empty file keeps the default.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        form.byte_order_mark = true;
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        form.utf8 = true;
        form.byte_order_mark = true;
    } else if (!bytes.empty() && (bytes.size() < 2 || bytes[1] != '\0')) {
        form.utf8 = true;
    }
    return form;
}

std::u16string DecodeText(const std::string& bytes, const CONFIG_FORM& form) {
    std::u16string text;
    if (form.utf8) {
        const std::string body = bytes.substr(form.byte_order_mark ? 3 : 0);
        // A zero byte would end the text early: none belongs in a settings file.
        STRING decoded;
        DecodeUtf8(body.substr(0, body.find('\0')).c_str(), decoded);
        if (decoded.GetLength() > 0)
            text.assign(decoded.GetText(), static_cast<std::size_t>(decoded.GetLength()));
        return text;
    }
    // Low byte first; an odd last byte is ignored. The unsigned casts keep a byte such as 0xE9
    // from filling the high half with ones.
    for (std::size_t i = form.byte_order_mark ? 2 : 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

// Lines end at CR LF, CR or LF; the last one may lack its end.
std::vector<std::u16string> SplitLines(const std::u16string& text, bool& lf_only) {
    std::vector<std::u16string> lines;
    bool cr = false;
    bool lf = false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        (text[i] == u'\r' ? cr : lf) = true;
        lines.push_back(text.substr(begin, i - begin));
        // The LF of a CR LF pair is skipped without setting lf, so the pair ends one line and not
        // two.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        begin = i + 1;
    }
    // Text that ends with a line end adds no empty last line.
    if (begin < text.size())
        lines.push_back(text.substr(begin));
    // One CR is enough to make a rewrite use CR LF, also in a mixed file; so does a text with no
    // line end.
    lf_only = lf && !cr;
    return lines;
}

STRING ToSTRING(const std::u16string& text) {
    STRING out;
    out.Assign(text.c_str(), static_cast<std::int32_t>(text.size()));
    return out;
}

bool IsTooLong(const std::u16string& line) {
    return line.size() > static_cast<std::size_t>(CONFIG_MAX_LINE_LENGTH);
}

std::string EncodeLines(const std::vector<std::u16string>& lines, const CONFIG_FORM& form) {
    const std::u16string end = form.lf_only ? u"\n" : u"\r\n";
    std::string bytes;
    if (form.byte_order_mark)
        bytes = form.utf8 ? "\xEF\xBB\xBF" : "\xFF\xFE";
    for (const std::u16string& line : lines) {
        // The last line gets an end too, even if the old file lacked one.
        const std::u16string whole = line + end;
        if (form.utf8) {
            std::string utf8;
            // The strict form comes first because it restores bytes that were not valid UTF-8; the
            // fallback puts U+FFFD for the lone surrogates that made it fail.
            bytes += EncodeUtf8(whole.c_str(), utf8) ? utf8 : EncodeUtf8Text(whole);
            continue;
        }
        for (char16_t unit : whole) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
    }
    return bytes;
}

std::u16string SettingLine(const MONITOR_SETTINGS& settings, int key) {
    switch (key) {
    case CONFIG_PORT:
        return u"port:" + std::u16string(TextOf(settings.port));
    case CONFIG_IP:
        return u"ip:" + std::u16string(TextOf(settings.ip));
    case CONFIG_INTERVAL:
        return u"snap_interval:" + std::u16string(TextOf(settings.snap_interval));
    case CONFIG_RED_CPU: {
        // Written from the number in red_cpu, so the text the file had for it is not preserved.
        const std::string digits = std::to_string(settings.red_cpu);
        return u"redcpu:" + std::u16string(digits.begin(), digits.end());
    }
    case CONFIG_PRIORITY:
        return u"tarvik_priority:" + std::u16string(TextOf(settings.tarvik_priority));
    default:
        return {};
    }
}

} // namespace

bool ReadConfigText(const char16_t* path, std::vector<std::u16string>& lines, CONFIG_FORM& form) {
    std::string bytes;
    if (!ReadAllBytes(path, bytes))
        return false;
    form = FormOf(bytes);
    // Decoding needs the form from the first bytes; SplitLines then fills in lf_only, which those
    // bytes cannot tell.
    lines = SplitLines(DecodeText(bytes, form), form.lf_only);
    return true;
}

bool ReadConfig(MONITOR_SETTINGS& settings, const char16_t* path) {
    std::vector<std::u16string> lines;
    if (!ReadConfigText(path, lines, settings.form))
        return false;
    // Indexed by the number in the key, so the order of these lines in the file does not matter
    // and a later line for the same slot wins.
    std::u16string recent[CONFIG_MAX_RECENT];
    settings.settings_read = 0;
    settings.lines_read = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines that are too long or no setting count as well; only blank ones are left out.
        if (lines[i].find_first_not_of(u" \t") != std::u16string::npos)
            ++settings.lines_read;
        const CONFIG_LINE parsed = ParseLine(ToSTRING(lines[i]));
        if (IsTooLong(lines[i]) || parsed.kind != LINE_KIND::Setting)
            continue;
        if (const int slot = RecentIndex(parsed.key); slot >= 0) {
            recent[slot] = parsed.value;
            continue;
        }
        const int key = KeyIndex(parsed.key);
        if (key < 0)
            continue;
        ApplySetting(settings, key, parsed.value);
        settings.source_line[key] = static_cast<std::int32_t>(i + 1);
        ++settings.settings_read;
    }
    // Read in slot order, so that a gap or a repeat cannot reorder what follows.
    std::vector<std::u16string> devices;
    // recent1 = A, recent3 = A and recent4 = B give the list A, B.
    for (const std::u16string& device : recent) {
        if (!device.empty() && std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
    }
    // A file that names no recent device leaves the list the caller had.
    if (!devices.empty())
        settings.recent = devices;
    return true;
}

std::int32_t ConfiguredRedCpu(const char16_t* path) {
    MONITOR_SETTINGS settings;
    // The result can be ignored: if the file cannot be opened, settings keeps the constructor's
    // 90. The range is not checked here.
    ReadConfig(settings, path);
    return settings.red_cpu;
}

bool WriteConfig(const MONITOR_SETTINGS& settings, const char16_t* path,
                 const char16_t* temporary_path) {
    std::vector<std::u16string> old_lines;
    CONFIG_FORM form; // a new file: UTF-16LE with CR LF
    if (!ReadConfigText(path, old_lines, form))
        form = CONFIG_FORM();
    std::vector<std::u16string> lines;
    bool written[CONFIG_KEY_COUNT] = {};
    for (const std::u16string& line : old_lines) {
        if (IsTooLong(line))
            continue;
        const CONFIG_LINE parsed = ParseLine(ToSTRING(line));
        if (parsed.kind == LINE_KIND::Other) {
            lines.push_back(line);
            continue;
        }
        // Lines with an empty or unknown key go; recent devices are written anew below.
        const int key = parsed.kind == LINE_KIND::Setting ? KeyIndex(parsed.key) : -1;
        if (key < 0)
            continue;
        // Takes the old line's place, so the order is kept; a key that occurs twice gets the
        // current value both times.
        lines.push_back(SettingLine(settings, key));
        written[key] = true;
    }
    for (int key = 0; key < CONFIG_KEY_COUNT; ++key) {
        if (!written[key])
            lines.push_back(SettingLine(settings, key));
    }
    for (std::size_t i = 0; i < settings.recent.size() && i < CONFIG_MAX_RECENT; ++i) {
        // One colon per line: a device text with one would not read back.
        if (!settings.recent[i].empty() && settings.recent[i].find(u':') == std::u16string::npos) {
            // The number is the position in recent, so a device left out leaves a gap, such as
            // recent1 and recent3, which ReadConfig closes again.
            const std::string slot = std::to_string(i + 1);
            lines.push_back(u"recent" + std::u16string(slot.begin(), slot.end()) + u":" +
                            settings.recent[i]);
        }
    }
    const std::string bytes = EncodeLines(lines, form);
    // The new content goes to the temporary file first, so a failure here leaves the old file as
    // it was.
    if (!WriteWholeFile(temporary_path, bytes.data(), bytes.size()))
        return false;
    RenameFile(temporary_path, path);
    return true;
}
