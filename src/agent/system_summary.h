#pragma once
// Texts that describe a device: its system summary and its memory sizes.
#include "agent/records.h"
#include "base/string16.h"
#include <cstdint>

// "INTEL", "MIPS", "ALPHA", "PPC", "SHX", "ARM", "IA64", "ALPHA64" for 0 to 7,
// "UNKNOWN" for 65535, empty text for any other value.
const char16_t* ArchitectureName(std::uint16_t architecture);

// What a saturated memory size (MEMORY_SIZE_SATURATED) reads.
inline constexpr char16_t MEMORY_SATURATED_TEXT[] = u"4 GB or more";

// One unit, quotient truncated: above 2^30 "%i GB", above 2^20 "%i MB", above 2^10
// "%i KB", else "%i B" (a limit itself falls in the lower unit). The saturated value
// reads MEMORY_SATURATED_TEXT: the size is 4 GiB or more, not 3 GB.
void FormatMemorySize(std::uint32_t bytes, STRING& out);

// Replaces all three texts. Without system information the summary is "0"; without a
// memory status total and available are "0". Either record may be null.
void FormatSystemSummary(const SYSTEM_INFO* system_info, const MEMORYSTATUS* memory,
                         STRING& summary, STRING& total, STRING& available);
