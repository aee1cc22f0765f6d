/*
 * Decides from the device's newest records whether a chosen target is still there, and words the
 * reason when it is not. CheckTarget goes from the process to the thread and returns at the first
 * mismatch, so its pointers are set only when every check has passed. Ids alone are not trusted as
 * identity, because a new program can receive an old one.
 */
#include "actions/target_check.h"

#include "agent/device.h"
#include "base/id_text.h"
#include "model/process.h"

namespace {

std::u16string DescribeProcess(std::u16string_view name, std::uint32_t pid) {
    return std::u16string(name) + u" [pid:" + IdText16(pid) + u"]";
}

// The name a process has in its newest sample; GetName keeps the name it was first
// seen with, even when its identifier has since been given to another program.
std::u16string_view NewestName(const PROCESS& process) {
    // sample_count serves directly as the index of the newest sample, not as one past it.
    return process.samples[process.sample_count].name;
}

bool InNewestRecord(const DEVICE& device, const PROCESS& process) {
    // Finding a process in the device is not enough: if the newest record is from time 2000 and
    // the process was last sampled at 1000, it was absent from that record.
    return device.has_process_record && process.GetLastSampleTime() == device.process_record_time;
}

bool InNewestRecord(const DEVICE& device, const THREAD& thread) {
    // Threads are compared with their own record's time, which can differ from the process
    // record's while a tick is partly received.
    return device.has_thread_record && thread.GetLastSampleTime() == device.thread_record_time;
}

// The process whose newest thread record lists `tid`, other than `except`.
const PROCESS* OtherOwner(const DEVICE& device, std::uint32_t tid, const PROCESS* except) {
    for (int i = 0, n = device.GetProcessCount(false); i < n; ++i) {
        const PROCESS* process = device.GetProcess(i);
        if (process == except)
            continue;
        // A former owner may still hold an entry for this id, so a match counts only if it is in
        // the newest thread record.
        if (const THREAD* thread = process->threads.Find(tid);
            thread && InNewestRecord(device, *thread))
            return process;
    }
    return nullptr;
}

} // namespace

std::u16string DescribeTarget(const ACTION_TARGET& target) {
    std::u16string text;
    if (target.has_thread) {
        text = u"thread ";
        if (!target.thread_name.empty())
            text += target.thread_name + u" ";
        text += u"[tid:" + IdText16(target.tid) + u"] of ";
    }
    // The process part is added unconditionally, so callers check has_process first; otherwise the
    // text would name pid 0.
    return text + DescribeProcess(target.process_name, target.pid);
}

TARGET_CHECK CheckTarget(const DEVICE& device, const ACTION_TARGET& target) {
    TARGET_CHECK check;
    if (!target.has_process) {
        check.refusal = u"the command has no process to act on";
        return check;
    }
    if (!device.has_process_record) {
        check.refusal = u"no process list has arrived from the device yet";
        return check;
    }
    PROCESS* process = device.FindProcess(target.pid);
    if (!process || !InNewestRecord(device, *process)) {
        check.refusal = DescribeTarget(target) + u" is no longer running";
        return check;
    }
    // With calc.exe chosen and notepad.exe in the newest sample of pid 1234, the refusal reads
    // "[pid:1234] now belongs to notepad.exe, not calc.exe".
    if (NewestName(*process) != target.process_name) {
        check.refusal = u"[pid:" + IdText16(target.pid) + u"] now belongs to " +
                        std::u16string(NewestName(*process)) + u", not " + target.process_name;
        return check;
    }
    if (target.has_thread) {
        THREAD* thread = process->threads.Find(target.tid);
        if (!thread || !InNewestRecord(device, *thread)) {
            // A thread id that is live under another process gets a refusal naming that owner, as
            // "no longer running" would mislead.
            if (const PROCESS* owner = OtherOwner(device, target.tid, process)) {
                check.refusal = u"[tid:" + IdText16(target.tid) + u"] now belongs to " +
                                DescribeProcess(NewestName(*owner), owner->GetProcessId()) +
                                u", not " + DescribeProcess(target.process_name, target.pid);
            } else {
                check.refusal = DescribeTarget(target) + u" is no longer running";
            }
            return check;
        }
        check.thread = thread;
    }
    check.process = process;
    return check;
}
