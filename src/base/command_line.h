#pragma once
// What vexaro-cli, tarvik and tarvik-sim share around CLI11: the help layout (usage line
// first), -h/--help and --version, options whose values are checked as they are taken,
// and CLI11's own errors turned into one result.
#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <string>

// Thrown by an option's check with the sentence to show; CLI11 passes it through.
struct COMMAND_LINE_ERROR : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes one value of an option; throws COMMAND_LINE_ERROR for a value it cannot use.
using TAKE_VALUE = std::function<void(const std::string&)>;

// Sets up `app` (named after its program): help and version flags, the help layout, and
// an option given twice keeps its last value.
void PrepareCommandLine(CLI::App& app);

// An option of one value, VALUE in the help; every value given is taken, in order.
CLI::Option* AddValueOption(CLI::App& app, const std::string& name, const std::string& value,
                            const std::string& help, TAKE_VALUE take);

enum class COMMAND_LINE { Parsed, Print, MissingValue, Refused };

// Parses argv. Print: `text` is the help or version to print. MissingValue: `text` is the
// option given without its value. Refused: `text` is the sentence saying why.
COMMAND_LINE ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::string& text);
