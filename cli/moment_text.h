#pragma once
// The WHEN of `vexaro-cli at`: a device time as log.csv writes it, or an offset from a
// recording's first sample.
#include <cstdint>
#include <string>

struct MOMENT_TEXT {
    bool offset = false;
    bool sample = false;     // "#N": value is the sample's number, from 1
    std::uint64_t value = 0; // 100 ns units: a device time, or the offset
};

// "YYYY/MM/DD-hh:mm:ss:mmm" or "YYYY/MM/DD-hh:mm:ss"; "+S", "+M:SS" or "+H:MM:SS" (the
// first part of an offset any size, the others below 60); "#N" the Nth sample. False for anything
// else, or a date that does not exist.
bool ParseMomentText(const std::string& text, MOMENT_TEXT& out);

// A device time as log.csv writes it.
std::string MomentTimeText(std::uint64_t time);
