/*
 * Formats one tick's CPU and memory figures into the page text and both labels from the same
 * values, so that they agree.
 */
#include "controller/status_texts.h"

namespace {
// "%s" of an empty STRING must print nothing, not "(null)".
const char16_t* TextOf(const STRING& text) {
    return text.GetLength() ? text.GetText() : u"";
}
} // namespace

void BuildStatusTexts(float cpu, const MEMORYSTATUS* memory, const STRING& summary,
                      const STRING& total, const STRING& available, STATUS_TEXTS& out) {
    // Without a memory record the load reads 0. With load 40 and cpu 12.5 the labels are "CPU
    // 12.50%" and "Memory 40%".
    const unsigned load = memory ? memory->dwMemoryLoad : 0u;
    out.summary = summary;
    out.memory_and_cpu.Format(
        u"Memory total: %s\r\nMemory available: %s\r\n\r\nMemory used: %u%%\r\nCPU load: "
        u"%.02f%%\r\n",
        TextOf(total), TextOf(available), load, cpu);
    out.cpu_label.Format(u"CPU %0.02f%%", cpu);
    out.memory_label.Format(u"Memory %u%%", load);
}
