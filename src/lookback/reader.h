#pragma once
// MOMENTS of look-back data (lookback/format.h): the chunks' headers are indexed on
// opening and on each Refresh; a moment is rebuilt from its run's key chunk, or from the
// moment rebuilt last when that lies before it in the same run.
#include "lookback/format.h"
#include "lookback/moments.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where the data is read from: a file that may still grow, or bytes in memory.
class LOOKBACK_SOURCE {
public:
    virtual ~LOOKBACK_SOURCE() = default;
    virtual std::int64_t Size() = 0;
    // False unless all `count` bytes at `offset` were read.
    virtual bool ReadAt(std::int64_t offset, void* out, std::size_t count) = 0;
};

class LOOKBACK_MOMENTS : public MOMENTS {
public:
    explicit LOOKBACK_MOMENTS(std::unique_ptr<LOOKBACK_SOURCE> source);
    ~LOOKBACK_MOMENTS() override;

    std::size_t Count() const override { return times.size(); }
    std::uint64_t TimeAt(std::size_t i) const override { return times[i]; }
    std::size_t IndexAt(std::uint64_t time) const override;
    std::size_t Stretches(std::uint64_t time) const override;
    bool Figures(std::size_t i, float& cpu, std::uint32_t& memory) const override;
    DEVICE* Load(std::size_t i, std::string& error) override;
    bool Refresh(std::string& error) override;
    std::string Damage() const override;
    void Follow(const LOOKBACK_WRITER* writer) override { follow = writer; }

    // The file header: false, with a reason, for other data or another version.
    bool ReadHeader(std::string& error);
    // Indexes the whole chunks after those known; false, with a reason, at a damaged one
    // (nothing after it is indexed). An incomplete last chunk is not an error: it may
    // still be being written (Damage tells of it).
    bool Scan(std::string& error);
    // What cut a capture short, for Damage.
    void SetCaptureDamage(const std::string& text) {
        if (damage.empty())
            damage = text;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct CHUNK {
        std::int64_t offset = 0; // of its compressed bytes
        std::uint32_t packed = 0;
        std::uint32_t raw = 0;
        bool key = false;
        std::size_t key_chunk = kNone; // the key chunk its run starts with
        std::vector<std::uint64_t> times;
        std::vector<std::uint64_t> figures; // LOOKBACK_WRITER::PackFigures; none before v2
        bool pending = false;               // a writer's moments not written yet, `changes` below
        std::string changes;
    };
    struct PLACE {
        std::size_t chunk;
        std::uint32_t moment;
    };
    // Decompresses chunk `index` into the cache, positioned at its first moment.
    bool Unpack(std::size_t index, std::string& error);
    // The followed writer's moments as a last chunk, and back out again before a Scan.
    void AddPending();
    void DropPending();
    void Index(std::size_t chunk);

    std::unique_ptr<LOOKBACK_SOURCE> source;
    std::int64_t scanned = 0; // bytes indexed
    std::vector<CHUNK> chunks;
    std::vector<std::uint64_t> times;   // per moment
    std::vector<PLACE> places;          // per moment
    std::vector<std::uint64_t> figures; // per moment, from version 2 on
    std::uint32_t version = 0;
    // Where each stretch of rising times begins (a clock set back starts one).
    std::vector<std::size_t> stretches;
    // The samples [begin, end) of stretch `s`.
    std::pair<std::size_t, std::size_t> StretchAt(std::size_t s) const;
    bool broken = false; // a damaged chunk stopped the index
    const LOOKBACK_WRITER* follow = nullptr;
    // While the last chunk is a pending one: the moments and the last place before it.
    std::size_t real_moments = 0;
    std::size_t real_stretches = 0;
    PLACE real_last{0, 0};
    std::uint64_t real_last_figures = 0;
    std::string damage;
    std::string incomplete;
    // The moment rebuilt last: its run, chunk, the moments of that chunk applied.
    struct CACHE {
        bool valid = false;
        std::size_t key_chunk = kNone;
        std::size_t chunk = 0;
        std::uint32_t moment = 0;
        std::string raw;
        lookback::READER reader{std::string_view()};
        lookback::OBJECTS objects;
        lookback::DEVICE_STATE device;
    } cache;
};

// Look-back data from `source`; null, with a reason, for other data or another version.
std::unique_ptr<LOOKBACK_MOMENTS> OpenLookback(std::unique_ptr<LOOKBACK_SOURCE> source,
                                               std::string& error);
std::unique_ptr<LOOKBACK_MOMENTS> OpenLookbackBytes(std::string bytes, std::string& error);
