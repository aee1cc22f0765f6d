#include "controller/config_file.h"

#include "base/leading_int.h"

#include "base/fileio.h"
#include "base/filesystem.h"
#include <cstdint>
#include <string>

MONITOR_SETTINGS::MONITOR_SETTINGS() : red_cpu(90) {
    port.Assign(u"8291");
    ip.Assign(u"127.0.0.1");
    snap_interval.Assign(u"1000");
    tarvik_priority.Assign(u"100");
}

std::int32_t ParseSettingInteger(const STRING& text) {
    return ParseLeadingInt(text.GetText());
}

namespace {

const char16_t* const kKeyNames[CONFIG_KEY_COUNT] = {u"port", u"ip", u"snap_interval", u"redcpu",
                                                     u"tarvik_priority"};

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

void WriteSetting(FILEIO& file, const MONITOR_SETTINGS& settings, int key) {
    switch (key) {
    case CONFIG_PORT:
        file.Printf(u"port:%s\r\n", TextOf(settings.port));
        break;
    case CONFIG_IP:
        file.Printf(u"ip:%s\r\n", TextOf(settings.ip));
        break;
    case CONFIG_INTERVAL:
        file.Printf(u"snap_interval:%s\r\n", TextOf(settings.snap_interval));
        break;
    case CONFIG_RED_CPU:
        file.Printf(u"redcpu:%i\r\n", settings.red_cpu);
        break;
    case CONFIG_PRIORITY:
        file.Printf(u"tarvik_priority:%s\r\n", TextOf(settings.tarvik_priority));
        break;
    default:
        break;
    }
}

// Copies, rewrites or drops one line of the old file.
void RewriteLine(FILEIO& out, const STRING& line, const MONITOR_SETTINGS& settings,
                 bool (&written)[CONFIG_KEY_COUNT]) {
    const CONFIG_LINE parsed = ParseLine(line);
    if (parsed.kind == LINE_KIND::Other) {
        out.Printf(u"%s\r\n", TextOf(line));
        return;
    }
    const int key = parsed.kind == LINE_KIND::Setting ? KeyIndex(parsed.key) : -1;
    if (key < 0)
        return;
    WriteSetting(out, settings, key);
    written[key] = true;
}

// The next line, at most CONFIG_MAX_LINE_LENGTH units of it; false at the end of the file.
bool ReadConfigLine(FILEIO& file, STRING& line, bool& too_long) {
    line.Empty();
    const bool read = file.ReadLine(line, 1, CONFIG_MAX_LINE_LENGTH + 1) != 0;
    too_long = line.GetLength() > CONFIG_MAX_LINE_LENGTH;
    return read;
}

} // namespace

bool ReadConfig(MONITOR_SETTINGS& settings, const char16_t* path) {
    FILEIO file;
    if (!file.Open(path, FILEIO_READ | FILEIO_OPEN_EXISTING))
        return false;
    STRING line;
    bool too_long = false;
    for (std::int32_t number = 1; ReadConfigLine(file, line, too_long); ++number) {
        const CONFIG_LINE parsed = ParseLine(line);
        const int key = KeyIndex(parsed.key);
        if (too_long || parsed.kind != LINE_KIND::Setting || key < 0)
            continue;
        ApplySetting(settings, key, parsed.value);
        settings.source_line[key] = number;
    }
    return true;
}

std::int32_t ConfiguredRedCpu(const char16_t* path) {
    MONITOR_SETTINGS settings;
    ReadConfig(settings, path);
    return settings.red_cpu;
}

bool WriteConfig(const MONITOR_SETTINGS& settings, const char16_t* path,
                 const char16_t* temporary_path) {
    FILEIO old_file;
    FILEIO new_file;
    old_file.Open(path, FILEIO_READ | FILEIO_OPEN_EXISTING);
    if (!new_file.Open(temporary_path, FILEIO_WRITE | FILEIO_CREATE_ALWAYS))
        return false;
    bool written[CONFIG_KEY_COUNT] = {};
    STRING line;
    bool too_long = false;
    while (old_file.IsOpen() && ReadConfigLine(old_file, line, too_long)) {
        if (!too_long)
            RewriteLine(new_file, line, settings, written);
    }
    for (int key = 0; key < CONFIG_KEY_COUNT; ++key) {
        if (!written[key])
            WriteSetting(new_file, settings, key);
    }
    old_file.Close();
    new_file.Close();
    RenameFile(temporary_path, path);
    return true;
}
