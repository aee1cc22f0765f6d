/*
 * Produces the text of one cell of the process table. FormatRowText looks at the row's kind and
 * hands the row to the process or the thread formatter, which switches on the column and replaces
 * what the caller's string held. Nothing is kept here between calls, so figures are asked of the
 * row anew each time.
 */
#include "listview/row_text.h"

#include "agent/system_summary.h"
#include "model/process.h"

void FormatMemoryCell(std::uint32_t bytes, STRING& out) {
    if (bytes == 0)
        out.Assign(u"-");
    else
        FormatMemorySize(bytes, out);
}

namespace {

void FormatProcessText(const PROCESS& process, int column, STRING& out) {
    switch (column) {
    case 0:
        out.Format(u"%s", process.GetName());
        break;
    case 1:
        // Read as signed, as the sort key reads it: id 0xFFFFFFFB shows as -5.
        out.Format(u"%i", static_cast<std::int32_t>(process.GetProcessId()));
        break;
    case 2:
        out.Format(u"%.02f", process.GetCpu(false));
        break;
    case 3:
        out.Format(u"%.02f", process.GetCpu(true));
        break;
    case 4:
        FormatMemoryCell(process.GetMemory(), out);
        break;
    default:
        out.Empty();
        break;
    }
}

void FormatThreadText(const THREAD& thread, int column, STRING& out) {
    switch (column) {
    case 0:
        if (thread.name[0] != 0)
            out.Format(u" %s:%s", thread.process->GetName(), thread.name);
        else
            out.Format(u" %s", thread.process->GetName());
        break;
    case 1:
        out.Format(u"%i", static_cast<std::int32_t>(thread.GetThreadId()));
        break;
    case 2:
        out.Format(u"%.02f", thread.GetCpu(false));
        break;
    case 3:
        out.Format(u"%.02f", thread.GetCpu(true));
        break;
    case 4:
        // A thread shows no figure here, yet the memory sort places it by its process's memory.
        out.Assign(u"-");
        break;
    case 5:
        out.Format(u"%i", thread.GetPriority());
        break;
    default:
        out.Empty();
        break;
    }
}

} // namespace

void FormatRowText(const EXECOBJ& row, int column, STRING& out) {
    if (row.kind == EXECOBJ_PROCESS)
        FormatProcessText(static_cast<const PROCESS&>(row), column, out);
    else
        FormatThreadText(static_cast<const THREAD&>(row), column, out);
}

bool IsRowAboveRedCpu(const EXECOBJ& row, std::int32_t red_cpu) {
    const float cpu = row.kind == EXECOBJ_PROCESS ? static_cast<const PROCESS&>(row).GetCpu(false)
                                                  : static_cast<const THREAD&>(row).GetCpu(false);
    // Compares the unrounded percent, and strictly: with red_cpu 50, exactly 50 is not red, while
    // 50.004 is, though its cell reads 50.00.
    return cpu > static_cast<float>(red_cpu);
}
