/*
 * Turns published device figures into Prometheus text, or into one visitor call per series, and
 * holds the board where new figures replace old ones while scrapes read. Three family tables fix
 * names and order, and an entry's position also selects its value in DeviceFigure, ProcessFigure
 * or ThreadFigure, so table and function must change together. WriteExposition and ForEachSeries
 * walk the same tables under the same Reporting test, which keeps text and visits in step. Publish
 * swaps in a constant object under the mutex and Write works on a copy of the pointers, so a
 * scrape sees a device's figures whole.
 */
#include "export/exposition.h"

#include "base/id_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

enum class KIND { Gauge, Counter };

// An entry that names no kind is a gauge.
struct FAMILY {
    const char* name;
    const char* help;
    KIND kind = KIND::Gauge;
};

// In the order written; the device's, then the processes', then the threads'.
const FAMILY kDeviceFamilies[] = {
    {"vexaro_device_up", "1 while samples arrive from the agent, else 0"},
    {"vexaro_device_cpu_percent", "CPU load of the device: its processes' CPU summed, at most 100"},
    {"vexaro_device_memory_load_percent", "Memory load of the device as its agent reports it"},
    {"vexaro_device_memory_total_bytes", "Physical memory of the device in bytes"},
    {"vexaro_device_memory_available_bytes", "Available physical memory of the device in bytes"},
    {"vexaro_device_processes", "Processes present in the device's newest sample"},
    {"vexaro_device_samples_total", "Samples received from the agent", KIND::Counter},
    {"vexaro_device_memory_saturated",
     "1 when a 32-bit memory figure of the device or of one of its processes is at its "
     "maximum, so the true value is that or more"},
};
// Entry n here is figures[n] in ProcessFigure: an entry added here alone would make that function
// read past its array.
const FAMILY kProcessFamilies[] = {
    {"vexaro_process_cpu_percent",
     "CPU of the process over the last interval, in percent of all processors"},
    {"vexaro_process_memory_bytes", "Memory of the process as the agent reports it"},
    {"vexaro_process_threads", "Threads of the process now present"},
    {"vexaro_process_cpu_seconds_total",
     "CPU time of the process since it started, its ended threads included, as the agent "
     "reports it",
     KIND::Counter},
};
// Tied by position to the array in ThreadFigure in the same way.
const FAMILY kThreadFamilies[] = {
    {"vexaro_thread_cpu_percent",
     "CPU of the thread over the last interval, in percent of all processors"},
    {"vexaro_thread_priority", "Priority of the thread"},
    {"vexaro_thread_cpu_seconds_total", "CPU time of the thread since it started", KIND::Counter},
};

void Header(const FAMILY& family, std::string& out) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help; // ours: no backslash or line break to escape
    out += "\n# TYPE ";
    out += family.name;
    out += family.kind == KIND::Counter ? " counter\n" : " gauge\n";
}

// A label value as the format requires: backslash, double quote and line feed escaped.
void Escaped(std::string_view value, std::string& out) {
    // Start of the stretch not yet copied. For a"b the quote at index 1 copies a, adds \" and
    // moves this to 2, and the final append copies b. A value with nothing to escape is copied in
    // one append.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' && c != '"' && c != '\n')
            continue;
        out.append(value.data() + plain, i - plain);
        out += '\\';
        // A line feed becomes the two characters \n, since a raw one would end the sample line;
        // the other two stand for themselves after the backslash.
        out += c == '\n' ? 'n' : c;
        plain = i + 1;
    }
    out.append(value.data() + plain, value.size() - plain);
}

void Label(const char* name, std::string_view value, std::string& out) {
    out += name;
    out += "=\"";
    Escaped(value, out);
    out += '"';
}

// The shortest text that reads back as `value`: 0.69, not 0.6899999999999999.
void Value(double value, std::string& out) {
    // NaN and the infinities are spelled here as the format has them, because to_chars would write
    // nan and inf.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    // The longest shortest form of a double has 24 characters, so the buffer cannot run out and
    // the error code is not looked at. The shorter of plain and scientific notation wins: 100000
    // becomes 1e+05, 17179869184 stays as digits.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

// `{device="…"` and the device's own labels: the start of every series of the device.
std::string DeviceStart(const DEVICE_FIGURES& d) {
    std::string start = "{";
    Label("device", d.device, start);
    for (const auto& [name, value] : d.labels) {
        start += ',';
        Label(name.c_str(), value, start);
    }
    return start;
}

// Completes the brace that DeviceStart left open. `rest` is empty for a device series, otherwise
// it begins with a comma: a start of {device="h:1" and a rest of ,name="other" give
// {device="h:1",name="other"} and then the value.
void Line(const char* name, const std::string& start, std::string_view rest, double value,
          std::string& out) {
    out += name;
    out += start;
    out += rest;
    out += "} ";
    Value(value, out);
    out += '\n';
}

// Both are needed: before the first sample the zeros in the figures mean unknown, and writing them
// would show as real readings.
bool Reporting(const DEVICE_FIGURES& d) {
    return d.up && d.has_sample;
}

// `family` is the position in kDeviceFamilies. The default stands for the last entry, 7, so a
// family added after it needs a case of its own or it would repeat memory_saturated.
double DeviceFigure(const DEVICE_FIGURES& d, std::size_t family) {
    switch (family) {
    case 0:
        return d.up ? 1 : 0;
    case 1:
        return d.cpu_percent;
    case 2:
        return d.memory_load_percent;
    case 3:
        return static_cast<double>(d.memory_total_bytes);
    case 4:
        return static_cast<double>(d.memory_available_bytes);
    case 5:
        return d.process_count;
    case 6:
        return static_cast<double>(d.samples_total);
    default:
        return d.memory_saturated ? 1 : 0;
    }
}

double ProcessFigure(const PROCESS_FIGURES& p, std::size_t family) {
    const double figures[] = {p.cpu_percent, static_cast<double>(p.memory_bytes),
                              static_cast<double>(p.threads), p.cpu_seconds};
    return figures[family];
}

double ThreadFigure(const THREAD_FIGURES& t, std::size_t family) {
    const double figures[] = {t.cpu_percent, static_cast<double>(t.priority), t.cpu_seconds};
    return figures[family];
}

} // namespace

void WriteExposition(const std::vector<FIGURES>& devices, bool with_threads, std::string& out) {
    // Plain pointers are enough, as `devices` owns the figures throughout the call. starts[i]
    // belongs to listed[i]: both are filled together, and the label text is escaped once per
    // device instead of once per series.
    std::vector<const DEVICE_FIGURES*> listed;
    std::vector<std::string> starts;
    listed.reserve(devices.size());
    starts.reserve(devices.size());
    for (const FIGURES& d : devices) {
        if (!d || d->device.empty())
            continue;
        listed.push_back(d.get());
        starts.push_back(DeviceStart(*d));
    }
    // Families form the outer loop because the format wants the lines of one metric together under
    // its header. Headers are written even when no device has a series to put below them.
    for (std::size_t f = 0; f < std::size(kDeviceFamilies); ++f) {
        Header(kDeviceFamilies[f], out);
        // Family 0 is vexaro_device_up, which a device that is away still reports, as 0.
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (f == 0 || Reporting(*listed[i]))
                Line(kDeviceFamilies[f].name, starts[i], {}, DeviceFigure(*listed[i], f), out);
    }
    std::string rest;
    for (std::size_t f = 0; f < std::size(kProcessFamilies); ++f) {
        Header(kProcessFamilies[f], out);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!Reporting(*listed[i]))
                continue;
            for (const PROCESS_FIGURES& p : listed[i]->processes) {
                rest.clear();
                // The summed entry has no process behind it; its default pid of 0 would pass for a
                // real one.
                if (!p.others) {
                    rest += ",pid=\"";
                    rest += IdText(p.pid);
                    rest += '"';
                }
                rest += ',';
                Label("name", p.name, rest);
                Line(kProcessFamilies[f].name, starts[i], rest, ProcessFigure(p, f), out);
            }
        }
    }
    if (!with_threads)
        return;
    for (std::size_t f = 0; f < std::size(kThreadFamilies); ++f) {
        Header(kThreadFamilies[f], out);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!Reporting(*listed[i]))
                continue;
            for (const THREAD_FIGURES& t : listed[i]->threads) {
                rest = ",pid=\"";
                rest += IdText(t.pid);
                rest += "\",tid=\"";
                rest += IdText(t.tid);
                rest += "\",";
                Label("name", t.name, rest);
                rest += ',';
                Label("thread", t.thread, rest);
                Line(kThreadFamilies[f].name, starts[i], rest, ThreadFigure(t, f), out);
            }
        }
    }
}

// The visitor gets label values unescaped. It sees one vector that is changed again for the next
// series, so a visitor that keeps labels beyond its call must copy them.
void ForEachSeries(const DEVICE_FIGURES& d, bool with_threads, const SERIES_VISIT& each) {
    if (d.device.empty())
        return;
    LABELS labels;
    labels.emplace_back("device", d.device);
    labels.insert(labels.end(), d.labels.begin(), d.labels.end());
    // How many labels belong to the device: with two from the agents file this is 3. Cutting back
    // to it removes the pid, tid and names of the series before.
    const std::size_t own = labels.size();
    for (std::size_t f = 0; f < std::size(kDeviceFamilies); ++f)
        if (f == 0 || Reporting(d))
            each(kDeviceFamilies[f].name, labels, DeviceFigure(d, f));
    if (!Reporting(d))
        return;
    for (std::size_t f = 0; f < std::size(kProcessFamilies); ++f) {
        for (const PROCESS_FIGURES& p : d.processes) {
            labels.resize(own);
            if (!p.others)
                labels.emplace_back("pid", IdText(p.pid));
            labels.emplace_back("name", p.name);
            each(kProcessFamilies[f].name, labels, ProcessFigure(p, f));
        }
    }
    if (!with_threads)
        return;
    for (std::size_t f = 0; f < std::size(kThreadFamilies); ++f) {
        for (const THREAD_FIGURES& t : d.threads) {
            labels.resize(own);
            labels.emplace_back("pid", IdText(t.pid));
            labels.emplace_back("tid", IdText(t.tid));
            labels.emplace_back("name", t.name);
            labels.emplace_back("thread", t.thread);
            each(kThreadFamilies[f].name, labels, ThreadFigure(t, f));
        }
    }
}

void FIGURE_BOARD::Write(std::string& out) const {
    // The snapshot lives until WriteExposition returns, so figures replaced by Publish meanwhile
    // are not freed under it.
    WriteExposition(Snapshot(), threads, out);
    if (more_text)
        more_text(out);
}

void FIGURE_BOARD::Publish(std::size_t index, DEVICE_FIGURES figures) {
    // Made outside the lock: scrapes wait only for the hand-over.
    FIGURES published = std::make_shared<const DEVICE_FIGURES>(std::move(figures));
    // Called before the swap and without the mutex: the listener has the figures before a scrape
    // can, and may itself call Snapshot without a deadlock.
    if (on_publish)
        on_publish(index, published);
    std::lock_guard<std::mutex> lock(mutex);
    // Indexes skipped over become null entries: publishing 3 on an empty board makes four, three
    // of them null, which WriteExposition passes over.
    if (index >= devices.size())
        devices.resize(index + 1);
    // The old figures move into `published`, which is destroyed after `lock`. If this was their
    // last owner, their many strings are freed with the mutex already released.
    devices[index].swap(published);
}

std::vector<FIGURES> FIGURE_BOARD::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return devices;
}
