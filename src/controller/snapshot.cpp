/*
 * Writes a device's processes and threads as tab-separated rows and builds the time-stamped file
 * name for them. WriteSnapshot puts out the header, then hands each process to WriteProcessGroup,
 * which adds the thread rows. The header and both row formats must keep the same six columns in
 * the same order. The caller supplies the file already open.
 */
#include "controller/snapshot.h"

#include "agent/device.h"
#include "base/field_text.h"
#include "base/fileio.h"
#include "model/process.h"

// Dashes stand where a time would have colons, which Windows forbids in file names, and zero
// padding makes the names sort by time: 5 March 2024, 07:08:09.045 gives
// "snapshot[2024-03-05--07-08-09-045].csv".
void SnapshotFileName(const SYSTEMTIME& utc, STRING& out) {
    STRING stamp;
    stamp.Format(u"[%04i-%02i-%02i--%02i-%02i-%02i-%03i]", utc.wYear, utc.wMonth, utc.wDay,
                 utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    out.Format(u"snapshot%s.csv", stamp);
}

namespace {

void WriteHeader(FILEIO& file, const MEMORYSTATUS* memory, float overall_cpu) {
    if (memory != nullptr)
        file.Printf(u"Process\tID\tCPU %.02f\tAvg CPU\tMemory %u%%\tPriority\r\n", overall_cpu,
                    memory->dwMemoryLoad);
    else
        file.Printf(u"Process\tID\tCPU %.02f\tAvg CPU\tMemory\tPriority\r\n", overall_cpu);
}

void WriteProcessGroup(FILEIO& file, const PROCESS& process, bool show_memory) {
    STRING memory_text;
    if (show_memory)
        // Unsigned: 2 GiB and more must not read as negative.
        memory_text.Format(u"%u", static_cast<unsigned>(process.GetMemory()));
    else
        memory_text.Assign(u"-");
    file.Printf(u"\n");
    const std::u16string name = FieldText(process.GetName());
    file.Printf(u"%s (%i threads)\t%i\t%.02f\t%.02f\t%s\t-\r\n", name.c_str(),
                process.threads.GetCount(), static_cast<int>(process.GetProcessId()),
                process.GetCpu(false), process.GetCpu(true), memory_text);
    for (int i = 0; i < process.threads.GetCount(); ++i) {
        const THREAD* thread = process.threads.GetThread(i);
        if (thread == nullptr)
            continue;
        // The memory column is "-" here and the priority is filled in, the reverse of what a
        // process row without a priority does.
        file.Printf(u" %s %s\t%i\t%.02f\t%.02f\t-\t%i\r\n", name.c_str(),
                    FieldText(thread->name).c_str(), static_cast<int>(thread->GetThreadId()),
                    thread->GetCpu(false), thread->GetCpu(true), thread->GetPriority());
    }
}

} // namespace

void WriteSnapshot(FILEIO& file, const DEVICE* device, float overall_cpu, bool show_memory) {
    if (device == nullptr)
        return;
    WriteHeader(file, device->GetMemoryStatus(), overall_cpu);
    for (int i = 0; i < device->GetProcessCount(false); ++i) {
        if (const PROCESS* process = device->GetProcess(i))
            WriteProcessGroup(file, *process, show_memory);
    }
}
