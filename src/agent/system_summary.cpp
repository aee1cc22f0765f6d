/*
 * Builds display text from two independent records, so a missing one puts "0" in its own texts and
 * leaves the other's intact. Both memory figures pass through the same size formatter.
 */
#include "agent/system_summary.h"

const char16_t* ArchitectureName(std::uint16_t architecture) {
    static const char16_t* const names[] = {u"INTEL", u"MIPS", u"ALPHA", u"PPC",
                                            u"SHX",   u"ARM",  u"IA64",  u"ALPHA64"};
    // Checked against the table's own length: index 7 is the last hit, while 8 falls through to
    // the empty text.
    if (architecture < sizeof(names) / sizeof(names[0]))
        return names[architecture];
    return architecture == 65535 ? u"UNKNOWN" : u"";
}

void FormatMemorySize(std::uint32_t bytes, STRING& out) {
    // Must come before the range tests, since the GB branch would otherwise take this value.
    if (bytes == MEMORY_SIZE_SATURATED)
        out.Assign(MEMORY_SATURATED_TEXT);
    else if (bytes > (1u << 30))
        out.Format(u"%i GB", static_cast<int>(bytes >> 30));
    else if (bytes > (1u << 20))
        out.Format(u"%i MB", static_cast<int>(bytes >> 20));
    else if (bytes > (1u << 10))
        out.Format(u"%i KB", static_cast<int>(bytes >> 10));
    else
        out.Format(u"%i B", static_cast<int>(bytes));
}

void FormatSystemSummary(const SYSTEM_INFO* system_info, const MEMORYSTATUS* memory,
                         STRING& summary, STRING& total, STRING& available) {
    if (system_info != nullptr) {
        summary.Format(u"Number of processors: %u\r\nPage size: %u\r\nProcessor architecture: "
                       u"%s\r\nMinimum application address: %1x\r\nMaximum application "
                       u"address: %1x\r\n",
                       system_info->dwNumberOfProcessors, system_info->dwPageSize,
                       ArchitectureName(system_info->wProcessorArchitecture),
                       system_info->lpMinimumApplicationAddress,
                       system_info->lpMaximumApplicationAddress);
    } else {
        summary.Assign(u"0");
    }
    if (memory == nullptr) {
        total.Assign(u"0");
        available.Assign(u"0");
        return;
    }
    FormatMemorySize(memory->dwTotalPhys, total);
    FormatMemorySize(memory->dwAvailPhys, available);
}
