#include "export/exposition.h"

#include "base/id_text.h"

#include <string>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily Family(const char* name, const char* help, MetricType type = MetricType::Gauge) {
    MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    return family;
}

ClientMetric& AddGauge(MetricFamily& family, double value) {
    ClientMetric& metric = family.metric.emplace_back();
    metric.gauge.value = value;
    return metric;
}

void Label(ClientMetric& metric, const char* name, std::string value) {
    metric.label.push_back({name, std::move(value)});
}

// `device` and then the agents file's labels, first on every series of a device.
void DeviceLabels(ClientMetric& metric, const DEVICE_FIGURES& d, std::size_t more = 0) {
    metric.label.reserve(1 + d.labels.size() + more);
    Label(metric, "device", d.device);
    for (const auto& [name, value] : d.labels)
        metric.label.push_back({name, value});
}

// Family indexes: the device's, then each group's first one and its size.
constexpr int UP = 0, CPU = 1, PROCESSES = 5, SAMPLES = 6, SATURATED = 7, DEVICE_FAMILIES = 8;
// The last family of each group is its CPU counter.
constexpr int PROCESS_FAMILIES = 4, THREAD_FAMILIES = 3;

ClientMetric& AddValue(MetricFamily& family, double value) {
    if (family.type != MetricType::Counter)
        return AddGauge(family, value);
    ClientMetric& metric = family.metric.emplace_back();
    metric.counter.value = value;
    return metric;
}

void AddDevice(const DEVICE_FIGURES& d, MetricFamily* device, MetricFamily* process) {
    DeviceLabels(AddGauge(device[UP], d.up ? 1 : 0), d);
    if (!d.up || !d.has_sample)
        return;
    const double values[] = {d.cpu_percent, static_cast<double>(d.memory_load_percent),
                             static_cast<double>(d.memory_total_bytes),
                             static_cast<double>(d.memory_available_bytes),
                             static_cast<double>(d.process_count)};
    for (int f = CPU; f <= PROCESSES; ++f)
        DeviceLabels(AddGauge(device[f], values[f - CPU]), d);
    ClientMetric& samples = device[SAMPLES].metric.emplace_back();
    samples.counter.value = static_cast<double>(d.samples_total);
    DeviceLabels(samples, d);
    DeviceLabels(AddGauge(device[SATURATED], d.memory_saturated ? 1 : 0), d);
    for (const PROCESS_FIGURES& p : d.processes) {
        const double figures[] = {p.cpu_percent, static_cast<double>(p.memory_bytes),
                                  static_cast<double>(p.threads), p.cpu_seconds};
        const std::string pid = p.others ? std::string() : IdText(p.pid);
        for (int f = 0; f < PROCESS_FAMILIES; ++f) {
            ClientMetric& metric = AddValue(process[f], figures[f]);
            DeviceLabels(metric, d, 2);
            if (!p.others)
                Label(metric, "pid", pid);
            Label(metric, "name", p.name);
        }
    }
}

void AddThreads(const DEVICE_FIGURES& d, MetricFamily* thread) {
    if (!d.up || !d.has_sample)
        return;
    for (const THREAD_FIGURES& t : d.threads) {
        const double figures[] = {t.cpu_percent, static_cast<double>(t.priority), t.cpu_seconds};
        for (int f = 0; f < THREAD_FAMILIES; ++f) {
            ClientMetric& metric = AddValue(thread[f], figures[f]);
            DeviceLabels(metric, d, 4);
            Label(metric, "pid", IdText(t.pid));
            Label(metric, "tid", IdText(t.tid));
            Label(metric, "name", t.name);
            Label(metric, "thread", t.thread);
        }
    }
}

} // namespace

std::vector<MetricFamily> BuildFamilies(const std::vector<DEVICE_FIGURES>& devices,
                                        bool with_threads) {
    std::vector<MetricFamily> families;
    families.reserve(DEVICE_FAMILIES + PROCESS_FAMILIES + THREAD_FAMILIES);
    families.push_back(Family("vexaro_device_up", "1 while samples arrive from the agent, else 0"));
    families.push_back(Family("vexaro_device_cpu_percent",
                              "CPU load of the device: its processes' CPU summed, at most 100"));
    families.push_back(Family("vexaro_device_memory_load_percent",
                              "Memory load of the device as its agent reports it"));
    families.push_back(
        Family("vexaro_device_memory_total_bytes", "Physical memory of the device in bytes"));
    families.push_back(Family("vexaro_device_memory_available_bytes",
                              "Available physical memory of the device in bytes"));
    families.push_back(
        Family("vexaro_device_processes", "Processes present in the device's newest sample"));
    families.push_back(Family("vexaro_device_samples_total", "Samples received from the agent",
                              MetricType::Counter));
    families.push_back(Family("vexaro_device_memory_saturated",
                              "1 when a 32-bit memory figure of the device or of one of its "
                              "processes is at its maximum, so the true value is that or more"));
    families.push_back(Family("vexaro_process_cpu_percent",
                              "CPU of the process over the last interval, in percent of all "
                              "processors"));
    families.push_back(
        Family("vexaro_process_memory_bytes", "Memory of the process as the agent reports it"));
    families.push_back(Family("vexaro_process_threads", "Threads of the process now present"));
    families.push_back(Family("vexaro_process_cpu_seconds_total",
                              "CPU time of the process since it started, its ended threads "
                              "included, as the agent reports it",
                              MetricType::Counter));
    if (with_threads) {
        families.push_back(Family("vexaro_thread_cpu_percent",
                                  "CPU of the thread over the last interval, in percent of all "
                                  "processors"));
        families.push_back(Family("vexaro_thread_priority", "Priority of the thread"));
        families.push_back(Family("vexaro_thread_cpu_seconds_total",
                                  "CPU time of the thread since it started", MetricType::Counter));
    }
    std::size_t process_series = 0;
    std::size_t thread_series = 0;
    for (const DEVICE_FIGURES& d : devices) {
        process_series += d.processes.size();
        thread_series += d.threads.size();
    }
    for (int f = 0; f < PROCESS_FAMILIES; ++f)
        families[DEVICE_FAMILIES + f].metric.reserve(process_series);
    for (const DEVICE_FIGURES& d : devices)
        if (!d.device.empty())
            AddDevice(d, &families[0], &families[DEVICE_FAMILIES]);
    if (with_threads) {
        MetricFamily* thread = &families[DEVICE_FAMILIES + PROCESS_FAMILIES];
        for (int f = 0; f < THREAD_FAMILIES; ++f)
            thread[f].metric.reserve(thread_series);
        for (const DEVICE_FIGURES& d : devices)
            AddThreads(d, thread);
    }
    return families;
}

void FIGURE_BOARD::Publish(std::size_t index, DEVICE_FIGURES figures) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index >= devices.size())
        devices.resize(index + 1);
    devices[index] = std::move(figures);
}

std::vector<MetricFamily> FIGURE_BOARD::Collect() const {
    std::lock_guard<std::mutex> lock(mutex);
    return BuildFamilies(devices, threads);
}
