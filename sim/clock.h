#pragma once
// The agent's clock: FILETIME values (100 ns since 1601-01-01 UTC). The program uses the
// real clock; tests pass a fixed or stepping one.
#include <cstdint>
#include <functional>

#include "base/filetime.h"

using Clock = std::function<std::uint64_t()>;
