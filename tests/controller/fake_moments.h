#pragma once
// A made-up recording and its moments, for the look-back tests until real ones exist:
// each sample is the records the agent sent for it, and Load(i) feeds samples 0..i into
// a new socketless device one receive each, as the live monitor took them in. The same
// samples can be fed to a monitor live (SAMPLE_FEED), so what it showed can be compared
// with what a moment shows.
#include "agent/device.h"
#include "agent/record_writer.h"
#include "agent/socket.h"
#include "base/string16.h"
#include "lookback/moments.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fake_moments {

inline constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
inline constexpr std::uint64_t kSecond = 10'000'000;

// Serves one sample's bytes per tick to a device it is attached to.
class SAMPLE_FEED {
public:
    explicit SAMPLE_FEED(std::vector<std::vector<std::uint8_t>> samples)
        : samples(std::move(samples)) {}
    void Attach(DEVICE* device) { device->SetReceiveSource(&SAMPLE_FEED::Receive, this); }
    // Makes the next sample available to the next receive; false when none is left.
    bool Next() {
        if (next >= samples.size())
            return false;
        pending.insert(pending.end(), samples[next].begin(), samples[next].end());
        ++next;
        return true;
    }
    bool Drained() const { return at == pending.size(); }
    std::size_t Fed() const { return next; }

private:
    static int Receive(void* context, void* buffer, int capacity) {
        auto& feed = *static_cast<SAMPLE_FEED*>(context);
        const std::size_t left = feed.pending.size() - feed.at;
        if (left == 0)
            return SOCKET_WOULD_BLOCK;
        const std::size_t count = std::min(left, static_cast<std::size_t>(capacity));
        std::memcpy(buffer, feed.pending.data() + feed.at, count);
        feed.at += count;
        return static_cast<int>(count);
    }

    std::vector<std::vector<std::uint8_t>> samples;
    std::vector<std::uint8_t> pending;
    std::size_t at = 0;
    std::size_t next = 0;
};

// `count` samples one second apart of `processes` processes with `threads` threads each:
// CPU shares that change every sample (so a CPU sort reorders the rows), one process in
// seven gone for a sample now and then, one that starts at sample 3, names some of which
// a filter picks out, and the memory load moving.
inline std::vector<std::vector<std::uint8_t>> MakeSamples(int count, int processes = 12,
                                                          int threads = 2) {
    std::vector<std::vector<std::uint8_t>> samples;
    std::vector<std::uint64_t> cpu_time(static_cast<std::size_t>(processes * threads), 0);
    for (int s = 0; s < count; ++s) {
        RecordWriter records;
        if (s == 0)
            records.VersionInfo(PROTOCOL_VERSION, MakeSystemInfo(2));
        const MEMORY_SAMPLE memory[] = {
            MakeMemorySample(kStart + static_cast<std::uint64_t>(s) * kSecond,
                             static_cast<std::uint32_t>(30 + s % 50))};
        records.MemorySamples(memory);
        std::vector<PROCESS_ENTRY> entries;
        std::vector<THREAD_ENTRY> thread_entries;
        for (int p = 0; p < processes; ++p) {
            const bool gone = (p % 7 == 3 && s % 5 == 2) || (p == processes - 1 && s < 3);
            for (int t = 0; t < threads; ++t) {
                // One process in nine busy (threads up to 15 %), the others nearly idle.
                const std::uint64_t share = p % 9 == 0 ? kSecond / 60 : kSecond / 1000;
                cpu_time[static_cast<std::size_t>(p * threads + t)] +=
                    static_cast<std::uint64_t>((p * 7 + s * 3 + t * 5) % 10) * share;
            }
            if (gone)
                continue;
            const auto pid = static_cast<std::uint32_t>(100 + p);
            const std::u16string name = (p % 3 == 0 ? u"Svc" : u"app") +
                                        std::u16string(1, char16_t(u'a' + p % 26)) + u".exe";
            entries.push_back(MakeProcessEntry(
                pid, static_cast<std::uint32_t>(1000 + p * 100 + s * (p % 3)), name));
            for (int t = 0; t < threads; ++t)
                thread_entries.push_back(
                    MakeThreadEntry(pid * 10 + static_cast<std::uint32_t>(t), pid,
                                    cpu_time[static_cast<std::size_t>(p * threads + t)], 8 + t));
        }
        ForEachRecordPart<PROCESS_ENTRY>(entries, sizeof(PROCESS_ENTRY),
                                         [&](auto part) { records.ProcessSamples(part); });
        ForEachRecordPart<THREAD_ENTRY>(thread_entries, sizeof(THREAD_ENTRY),
                                        [&](auto part) { records.ThreadSamples(part); });
        if (s == 0) {
            // As the agent answers the request for names: once its threads are known.
            std::vector<THREAD_NAME_ENTRY> names;
            for (int p = 0; p < processes; ++p)
                names.push_back(MakeThreadNameEntry(static_cast<std::uint32_t>((100 + p) * 10),
                                                    p % 2 ? u"worker" : u"main"));
            records.ThreadNames(names);
        }
        samples.push_back(records.Bytes());
    }
    return samples;
}

class FAKE_MOMENTS : public MOMENTS {
public:
    // `shown`: samples Count() has at first; Refresh adds one more each call.
    FAKE_MOMENTS(std::vector<std::vector<std::uint8_t>> all, std::size_t shown)
        : samples(std::move(all)), visible(std::min(shown, samples.size())) {}

    std::size_t Count() const override { return visible; }
    std::uint64_t TimeAt(std::size_t i) const override {
        return kStart + static_cast<std::uint64_t>(i) * kSecond;
    }
    std::size_t IndexAt(std::uint64_t time) const override {
        if (visible == 0 || time < kStart)
            return 0;
        return std::min<std::size_t>((time - kStart) / kSecond, visible - 1);
    }
    DEVICE* Load(std::size_t i, std::string& error) override {
        ++loads;
        if (i >= visible || fail_load) {
            error = "no sample " + std::to_string(i);
            return nullptr;
        }
        DEVICE* device = DEVICE::Create(u"", 0, 0);
        SAMPLE_FEED feed(samples);
        feed.Attach(device);
        STRING receive_error;
        while (feed.Fed() <= i && feed.Next()) {
            while (!feed.Drained())
                device->Receive(receive_error);
            device->Receive(receive_error);
        }
        return device;
    }
    bool Refresh(std::string& error) override {
        if (refresh_error.empty()) {
            visible = std::min(visible + grow, samples.size());
            return true;
        }
        error = refresh_error;
        return false;
    }
    std::string Damage() const override { return damage; }

    std::vector<std::vector<std::uint8_t>> samples;
    std::size_t visible;
    std::size_t grow = 0;
    std::string damage;
    std::string refresh_error;
    bool fail_load = false;
    int loads = 0;
};

} // namespace fake_moments
