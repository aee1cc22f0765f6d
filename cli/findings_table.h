#pragma once
// findings and compare as tables for a terminal: aligned columns, names cut to fit and
// made terminal-safe, lines ending in '\n'.
#include "findings/compare.h"
#include "findings/findings.h"
#include <string>

std::string FindingsTableText(const FINDINGS& findings);
std::string ComparisonTableText(const COMPARISON& comparison);
