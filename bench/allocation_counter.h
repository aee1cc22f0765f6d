#pragma once
// Counts calls of the global operator new in a benchmark program that links
// allocation_counter.cpp, so that allocations per operation can be reported.
#include <cstdint>

std::int64_t AllocationCount();
