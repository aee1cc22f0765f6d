#pragma once
// findings and compare as tables for a terminal: aligned columns, names cut to fit and
// made terminal-safe, lines ending in '\n'.
#include "findings/compare.h"
#include "findings/findings.h"
#include <string>
#include <vector>

std::string FindingsTableText(const FINDINGS& findings);
// `utf8`: the terminal takes UTF-8 and the changes read "A → B", else "A -> B".
std::string ComparisonTableText(const COMPARISON& comparison, bool utf8);

// " → " or " -> ".
std::string Arrow(bool utf8);
// One decimal, without ".0" for a whole number: 0.2, 12.
std::string FigureText(double value);
// `text` with a fraction of only zeros taken off its number: "12.0 MiB" as "12 MiB".
std::string WithoutZeroFraction(std::string text);

// One line per figure of --fail-on-regression that grew by more than `percent`: the name,
// which figure, by how much and from what to what.
std::vector<std::string> RegressionLines(const COMPARISON& comparison, double percent, bool utf8);

// One line per finding of a kind in `kinds` (those that make findings --fail-on exit 4).
std::vector<std::string> FailOnLines(const FINDINGS& findings,
                                     const std::vector<std::string>& kinds);
