#pragma once
// The Findings section at the top of the report's index.html.
#include "findings/findings.h"
#include <string>

// The section for `findings`; every name escaped.
std::string FindingsSection(const FINDINGS& findings);

// The section when the recording could not be read back: says why.
std::string FindingsFailureSection(const std::string& error);
