#pragma once
// The five settings kept between runs in "plexa.cfg" (UTF-16LE, no byte-order mark,
// lines end at CR, LF ignored). A setting line is key ":" value with exactly one ':'
// and a non-empty key; keys are case-sensitive and taken as they stand.
#include "base/string16.h"
#include <cstdint>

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

// The four texts are what the front end shows and edits; values are not checked here.
struct MONITOR_SETTINGS {
    STRING port;            // "port"            default "8291"
    STRING ip;              // "ip"              default "127.0.0.1"
    STRING snap_interval;   // "snap_interval"   default "1000" (milliseconds)
    std::int32_t red_cpu;   // "redcpu"          default 90
    STRING tarvik_priority; // "tarvik_priority" default "100"
    // The line (from 1) of the file each value was last read from; 0: not from the file.
    std::int32_t source_line[CONFIG_KEY_COUNT] = {};

    MONITOR_SETTINGS(); // the built-in defaults
};

// Signed decimal as the runtime's atoi reads it: leading blanks, optional sign, digits
// up to the first other character; 0 when there are none. Saturates at the int32 range.
std::int32_t ParseSettingInteger(const STRING& text);

// Overwrites the settings named in the file; later lines win; others keep their values.
// False (nothing changed) when the file cannot be opened.
bool ReadConfig(MONITOR_SETTINGS& settings, const char16_t* path = CONFIG_FILE_NAME);

// "redcpu" of the file, else the built-in default.
std::int32_t ConfiguredRedCpu(const char16_t* path = CONFIG_FILE_NAME);

// Rewrites the file through `temporary_path`: lines that are no setting are copied,
// lines of the five keys get the current value, lines with an empty or unknown key are
// dropped, keys not yet written are appended in the order port, ip, snap_interval,
// redcpu, tarvik_priority. The temporary file replaces the old one in one rename.
// False (old file untouched) when the temporary file cannot be created.
bool WriteConfig(const MONITOR_SETTINGS& settings, const char16_t* path = CONFIG_FILE_NAME,
                 const char16_t* temporary_path = CONFIG_TEMPORARY_NAME);
