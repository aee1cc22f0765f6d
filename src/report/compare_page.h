#pragma once
// The comparison of two recordings as a page of its own (styles and scripts inside).
#include "findings/compare.h"
#include <string>

inline constexpr int kComparePagePoints = 600; // per curve at most

// The curves of A and B overlaid for the names of the largest changes; `a_title` and
// `b_title` name the recordings.
std::string ComparisonPage(const COMPARISON& comparison, const std::u16string& a_title,
                           const std::u16string& b_title);
