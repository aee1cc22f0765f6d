#pragma once
// The figures of every watched agent as Prometheus metric families, and the collectable
// that hands them to the exposer's HTTP threads.
#include "export/device_figures.h"
#include <mutex>
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <vector>

// One family per figure, in a fixed order, each holding the series of every device. A
// device that is away contributes only vexaro_device_up 0; thread families appear only
// with `with_threads`.
std::vector<prometheus::MetricFamily> BuildFamilies(const std::vector<DEVICE_FIGURES>& devices,
                                                    bool with_threads);

// Written by the poll loop after each sample, read by every scrape.
class FIGURE_BOARD : public prometheus::Collectable {
public:
    FIGURE_BOARD(std::vector<DEVICE_FIGURES> initial, bool with_threads)
        : devices(std::move(initial)), threads(with_threads) {}

    // Replaces device `index`'s figures; a new index adds a device, and figures with an
    // empty `device` leave the index out of the scrapes.
    void Publish(std::size_t index, DEVICE_FIGURES figures);
    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    mutable std::mutex mutex;
    std::vector<DEVICE_FIGURES> devices;
    bool threads;
};
