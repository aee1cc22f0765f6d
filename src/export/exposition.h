#pragma once
// The figures of every watched agent as Prometheus exposition text (format 0.0.4),
// written directly: a fleet's scrape holds millions of series, and building them as
// metric-family objects first cost more time and memory than the watching itself.
#include "export/device_figures.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using FIGURES = std::shared_ptr<const DEVICE_FIGURES>;

// Appends one family per figure, in a fixed order, each holding the series of every
// device. A device that is away contributes only vexaro_device_up 0; a null entry or
// one with an empty `device` contributes nothing; thread families appear only with
// `with_threads`. Values are in their shortest exact form.
void WriteExposition(const std::vector<FIGURES>& devices, bool with_threads, std::string& out);

// Every series the exposition holds of one device, family by family in its order: the
// metric's name, the labels (device, its own, then pid, tid, name, thread) and the value.
using SERIES_VISIT = std::function<void(const char* name, const LABELS& labels, double value)>;
void ForEachSeries(const DEVICE_FIGURES& device, bool with_threads, const SERIES_VISIT& each);

// Written by the poll loop after each sample, read by every scrape.
class FIGURE_BOARD {
public:
    explicit FIGURE_BOARD(bool with_threads) : threads(with_threads) {}

    // Replaces device `index`'s figures; a new index adds a device, and figures with an
    // empty `device` leave the index out of the scrapes.
    void Publish(std::size_t index, DEVICE_FIGURES figures);
    // The figures as they are now; the scrape writes them outside the lock, so that the
    // loop waits only for this copy of pointers.
    std::vector<FIGURES> Snapshot() const;
    bool Threads() const { return threads; }
    // The exposition of Snapshot(), then the more text given by AddText.
    void Write(std::string& out) const;

    // Both set before anything is published or scraped. `listener` gets every figures
    // published, on the publishing thread (so it must be quick); `more` appends families
    // of its own to every scrape (the remote writer's counters).
    void Listen(std::function<void(std::size_t index, const FIGURES&)> listener) {
        on_publish = std::move(listener);
    }
    void AddText(std::function<void(std::string&)> more) { more_text = std::move(more); }

private:
    mutable std::mutex mutex;
    std::vector<FIGURES> devices;
    bool threads;
    std::function<void(std::size_t, const FIGURES&)> on_publish;
    std::function<void(std::string&)> more_text;
};
