#pragma once
// The five settings kept between runs in "plexa.cfg": UTF-16LE (as the program writes a
// new file) or UTF-8, told apart by the first bytes, a byte-order mark skipped; lines end
// at CR LF, CR or LF, the last one may lack its end. A rewrite keeps the form the file
// was read in. A setting line is key ":" value with exactly one ':' and a non-empty key;
// keys are case-sensitive and taken as they stand.
#include "base/string16.h"
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char16_t* CONFIG_FILE_NAME = u"plexa.cfg";
inline constexpr const char16_t* CONFIG_TEMPORARY_NAME = u"~plexa.cfg";

// Longer lines are skipped like lines with an unknown key (and dropped on rewrite).
inline constexpr std::int32_t CONFIG_MAX_LINE_LENGTH = 1024;

enum CONFIG_KEY {
    CONFIG_PORT,
    CONFIG_IP,
    CONFIG_INTERVAL,
    CONFIG_RED_CPU,
    CONFIG_PRIORITY,
    CONFIG_KEY_COUNT
};

// How a settings file is written: UTF-16LE (the form of a new file) or UTF-8, with or
// without a byte-order mark, lines ending in CR LF or LF alone.
struct CONFIG_FORM {
    bool utf8 = false;
    bool byte_order_mark = false;
    bool lf_only = false;
};

// The four texts are what the front end shows and edits; values are not checked here.
struct MONITOR_SETTINGS {
    STRING port;            // "port"            default "8291"
    STRING ip;              // "ip"              default "127.0.0.1"
    STRING snap_interval;   // "snap_interval"   default "1000" (milliseconds)
    std::int32_t red_cpu;   // "redcpu"          default 90
    STRING red_cpu_text;    // as the file wrote it, when it did
    STRING tarvik_priority; // "tarvik_priority" default "100"
    // The line (from 1) of the file each value was last read from; 0: not from the file.
    std::int32_t source_line[CONFIG_KEY_COUNT] = {};
    // "recent1" to "recent8": devices connected to, newest first, each "HOST PORT".
    std::vector<std::u16string> recent;
    // Lines of the five keys the last ReadConfig found, lines that are not blank, and the
    // form of the file read.
    std::int32_t settings_read = 0;
    std::int32_t lines_read = 0;
    CONFIG_FORM form;

    MONITOR_SETTINGS(); // the built-in defaults
};

// A setting's number as the runtime's atoi reads it (ParseLeadingInt).
std::int32_t ParseSettingInteger(const STRING& text);

// True when `text` is a whole number from `low` to `high` as ParseIntInRange reads it
// (digits only for these ranges): the rule every numeric setting is checked by.
bool IsWholeNumberIn(const STRING& text, std::int64_t low, std::int64_t high);

// The CPU alarm threshold is a whole number of percent from 0 to 100: anything else would
// paint every row red or none.
bool IsUsableRedCpu(const STRING& text);
// The message for a threshold that is not: `plexa.cfg:4: the CPU alarm threshold "abc" is
// not a number from 0 to 100`.
std::u16string RedCpuRefusal(const MONITOR_SETTINGS& settings);

inline constexpr std::size_t CONFIG_MAX_RECENT = 8;
// Puts `device` ("HOST PORT") first in `recent`, once, keeping at most CONFIG_MAX_RECENT.
void RememberRecentDevice(std::vector<std::u16string>& recent, const std::u16string& device);

// The lines of a settings file (at most its first MiB) and its form; false when it
// cannot be opened.
bool ReadConfigText(const char16_t* path, std::vector<std::u16string>& lines, CONFIG_FORM& form);

// Overwrites the settings named in the file; later lines win; others keep their values.
// False (nothing changed) when the file cannot be opened.
bool ReadConfig(MONITOR_SETTINGS& settings, const char16_t* path = CONFIG_FILE_NAME);

// "redcpu" of the file, else the built-in default.
std::int32_t ConfiguredRedCpu(const char16_t* path = CONFIG_FILE_NAME);

// Rewrites the file through `temporary_path`: lines that are no setting are copied,
// lines of the five keys get the current value, lines with an empty or unknown key are
// dropped, keys not yet written are appended in the order port, ip, snap_interval,
// redcpu, tarvik_priority; then the recent devices, as recent1 ... recent8; in the form
// the old file had (UTF-16LE with CR LF when there was none). The temporary file replaces
// the old one in one rename.
// False (old file untouched) when the temporary file cannot be created.
bool WriteConfig(const MONITOR_SETTINGS& settings, const char16_t* path = CONFIG_FILE_NAME,
                 const char16_t* temporary_path = CONFIG_TEMPORARY_NAME);
