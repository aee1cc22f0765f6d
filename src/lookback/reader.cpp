// Reading look-back data (lookback/format.h) from a recording's file, which may still be
// growing, or from a capture replayed into memory.
#include "lookback/reader.h"

#include "agent/capture.h"
#include "agent/device.h"
#include "base/native_path.h"
#include "base/string16.h"
#include "base/utf8.h"
#include "lookback/writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <zstd.h>

using namespace lookback;

namespace {

// Turns look-back data into samples that can be listed, searched by time and rebuilt as devices.
// OpenMoments picks the data's kind: look-back files are read through a source, while a capture is
// replayed into memory first, and both end in OpenLookback. Scan walks the chunk headers and Index
// turns each chunk's moments into parallel per-sample arrays; Load later unpacks chunks and
// applies their changes in order. Load keeps its last state in a cache, so stepping forwards is
// cheap. Refresh has to remove the followed writer's pending chunk before scanning and put it back
// afterwards.
class FILE_SOURCE : public LOOKBACK_SOURCE {
public:
    bool Open(const std::filesystem::path& path) {
        stream.open(path, std::ios::binary);
        return stream.is_open();
    }
    // Measured anew on each call, so growth of the file is seen. An earlier read past the end
    // leaves the stream failed, and without clear() the seek would fail too. A failed tellg gives
    // -1, which is reported as an empty file.
    std::int64_t Size() override {
        stream.clear();
        stream.seekg(0, std::ios::end);
        const auto size = static_cast<std::int64_t>(stream.tellg());
        return size < 0 ? 0 : size;
    }
    bool ReadAt(std::int64_t offset, void* out, std::size_t count) override {
        stream.clear();
        stream.seekg(offset);
        stream.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        // A short read fails the stream, but gcount still tells how many bytes arrived.
        return static_cast<std::size_t>(stream.gcount()) == count;
    }

private:
    std::ifstream stream;
};

class MEMORY_SOURCE : public LOOKBACK_SOURCE {
public:
    explicit MEMORY_SOURCE(std::string data) : bytes(std::move(data)) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes.size()); }
    bool ReadAt(std::int64_t offset, void* out, std::size_t count) override {
        // The count is compared with what remains after the offset, instead of adding the two, so
        // a huge count cannot wrap around and pass.
        if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes.size() ||
            count > bytes.size() - static_cast<std::size_t>(offset))
            return false;
        std::memcpy(out, bytes.data() + offset, count);
        return true;
    }

private:
    std::string bytes;
};

std::string AtByte(std::int64_t offset) {
    return "the chunk at byte " + std::to_string(offset);
}

} // namespace

LOOKBACK_MOMENTS::LOOKBACK_MOMENTS(std::unique_ptr<LOOKBACK_SOURCE> from)
    : source(std::move(from)) {}

LOOKBACK_MOMENTS::~LOOKBACK_MOMENTS() = default;

// Has to succeed before Scan: it sets the version, which decides the bytes per moment, and puts
// `scanned` just behind the file header.
bool LOOKBACK_MOMENTS::ReadHeader(std::string& error) {
    std::uint8_t header[kFileHeaderSize];
    if (source->Size() < static_cast<std::int64_t>(kFileHeaderSize) ||
        !source->ReadAt(0, header, sizeof header) || std::memcmp(header, "VXLOOKBK", 8) != 0) {
        error = "not look-back data (no look-back file header)";
        return false;
    }
    version = ReadU32(header + 8);
    if (version < kOldestVersion || version > kVersion) {
        error = "look-back data of version " + std::to_string(version) +
                "; this program reads versions " + std::to_string(kOldestVersion) + " to " +
                std::to_string(kVersion) + " only";
        return false;
    }
    scanned = static_cast<std::int64_t>(kFileHeaderSize);
    return true;
}

bool LOOKBACK_MOMENTS::Scan(std::string& error) {
    if (broken)
        return true; // told before; nothing after a damaged header can be found
    // Taken once per scan: bytes appended while the loop runs wait for the next Refresh.
    const std::int64_t size = source->Size();
    // An incomplete tail may have been finished since the last scan, so its message is formed
    // afresh; `damage` stays for good.
    incomplete.clear();
    for (;;) {
        const std::int64_t left = size - scanned;
        if (left == 0)
            return true;
        std::uint8_t header[kChunkHeaderSize];
        if (left < static_cast<std::int64_t>(kChunkHeaderSize) ||
            !source->ReadAt(scanned, header, sizeof header)) {
            incomplete = "the last chunk is incomplete: " + std::to_string(left) +
                         " bytes at byte " + std::to_string(scanned);
            return true;
        }
        const std::uint32_t flags = ReadU32(header + 4);
        const std::uint32_t moments = ReadU32(header + 8);
        const std::uint32_t packed = ReadU32(header + 12);
        const std::uint32_t raw = ReadU32(header + 16);
        // These bounds come before any size is computed or allocated from the header. With at most
        // 65536 moments of 16 bytes, the stamps below take no more than 1 MiB.
        if (ReadU32(header) != kChunkMagic || moments == 0 || moments > kMaxChunkMoments ||
            packed == 0 || packed > kMaxChunkBytes || raw > kMaxChunkBytes || flags > kChunkKey) {
            broken = true;
            damage = AtByte(scanned) + " is damaged: its header is not one";
            error = damage;
            return false;
        }
        const auto moment_bytes = static_cast<std::int64_t>(MomentBytes(version));
        // With version 2, 3 moments and 100 packed bytes this is 28 + 48 + 100 = 176. For a chunk
        // at byte 16, the compressed bytes then start at 92 and the next chunk at 192.
        const std::int64_t whole =
            std::int64_t(kChunkHeaderSize) + moment_bytes * std::int64_t(moments) + packed;
        if (left < whole) {
            // `scanned` stays at this chunk's header, so a later scan tries the whole chunk again
            // once more bytes are there.
            incomplete = "the last chunk is incomplete: " + std::to_string(left) + " of " +
                         std::to_string(whole) + " bytes at byte " + std::to_string(scanned);
            return true;
        }
        std::vector<std::uint8_t> stamps(static_cast<std::size_t>(moment_bytes) * moments);
        if (!source->ReadAt(scanned + std::int64_t(kChunkHeaderSize), stamps.data(),
                            stamps.size()) ||
            HeaderCheck(header, stamps.data(), stamps.size()) != ReadU32(header + 24)) {
            broken = true;
            damage = AtByte(scanned) + " is damaged: its header does not match its check value";
            error = damage;
            return false;
        }
        CHUNK chunk;
        chunk.offset =
            scanned + std::int64_t(kChunkHeaderSize) + moment_bytes * std::int64_t(moments);
        chunk.packed = packed;
        chunk.raw = raw;
        chunk.key = (flags & kChunkKey) != 0;
        const std::size_t index = chunks.size();
        // A key chunk starts its own run and others inherit the run of the chunk before. For key,
        // plain, plain, key the values are 0, 0, 0, 3. A first chunk that is no key chunk has
        // nothing to build on and stops the index.
        chunk.key_chunk = chunk.key ? index : (index > 0 ? chunks.back().key_chunk : kNone);
        if (chunk.key_chunk == kNone) {
            broken = true;
            damage = AtByte(scanned) + " continues from no chunk before it";
            error = damage;
            return false;
        }
        for (std::uint32_t m = 0; m < moments; ++m) {
            chunk.times.push_back(ReadU64(stamps.data() + 8 * m));
            // The figures follow all the times: with 3 moments, times lie at bytes 0, 8 and 16,
            // figures at 24, 32 and 40.
            if (version >= 2)
                chunk.figures.push_back(ReadU64(stamps.data() + 8 * (moments + m)));
        }
        chunks.push_back(std::move(chunk));
        Index(index);
        scanned += whole;
    }
}

std::pair<std::size_t, std::size_t> LOOKBACK_MOMENTS::StretchAt(std::size_t s) const {
    return {stretches[s], s + 1 < stretches.size() ? stretches[s + 1] : times.size()};
}

std::size_t LOOKBACK_MOMENTS::IndexAt(std::uint64_t time) const {
    // Needs times[begin] <= time, or the subtraction would step before the range. For times 100,
    // 200, 300 and a time of 250, upper_bound finds index 2 and the result is 1.
    auto last_at_or_before = [&](std::size_t begin, std::size_t end) {
        const auto after = std::upper_bound(times.begin() + static_cast<std::ptrdiff_t>(begin),
                                            times.begin() + static_cast<std::ptrdiff_t>(end), time);
        return static_cast<std::size_t>(after - times.begin()) - 1;
    };
    if (stretches.size() <= 1)
        return times.empty() || time < times[0] ? 0 : last_at_or_before(0, times.size());
    // Backwards, so the latest stretch wins. With times 10, 20, 30, 15, 25 the stretches begin at
    // 0 and 3: time 20 gives index 3 (stamped 15), while 28 lies past the second stretch and gives
    // index 1.
    for (std::size_t s = stretches.size(); s-- > 0;) {
        const auto [begin, end] = StretchAt(s);
        if (times[begin] <= time && time <= times[end - 1])
            return last_at_or_before(begin, end);
    }
    std::size_t best = 0;
    bool found = false;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const std::size_t end = StretchAt(s).second - 1;
        // No stretch holds the time, so the greatest stretch end before it is taken; >= lets the
        // later of two equal ends win. In the example above, time 40 gives index 2 (stamped 30),
        // not the last sample. A time before everything leaves 0.
        if (times[end] <= time && (!found || times[end] >= times[best])) {
            best = end;
            found = true;
        }
    }
    return best;
}

bool LOOKBACK_MOMENTS::Figures(std::size_t i, float& cpu, std::uint32_t& memory) const {
    // Version 1 data has zeros in `figures` as fillers, so the version has to be asked and not
    // just the size.
    if (version < 2 || i >= figures.size())
        return false;
    LOOKBACK_WRITER::UnpackFigures(figures[i], cpu, memory);
    return true;
}

std::size_t LOOKBACK_MOMENTS::Stretches(std::uint64_t time) const {
    std::size_t count = 0;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const auto [begin, end] = StretchAt(s);
        count += times[begin] <= time && time <= times[end - 1] ? 1 : 0;
    }
    return count;
}

// Appends a chunk's moments to times, places and figures, which stay equally long. The chunk has
// to be in `chunks` already.
void LOOKBACK_MOMENTS::Index(std::size_t index) {
    const CHUNK& chunk = chunks[index];
    for (std::uint32_t m = 0; m < chunk.times.size(); ++m) {
        const std::uint64_t time = chunk.times[m];
        // A moment written in two chunks (its first chunk was due) is the later one.
        const std::uint64_t figure = m < chunk.figures.size() ? chunk.figures[m] : 0;
        // Replacing the entry instead of adding one keeps times strictly rising within a stretch,
        // and Load then goes to the later chunk.
        if (!times.empty() && times.back() == time) {
            places.back() = {index, m};
            figures.back() = figure;
        } else {
            // A time below the one before it means the clock was set back. The first sample starts
            // a stretch too, so there is one whenever there are samples.
            if (times.empty() || time < times.back())
                stretches.push_back(times.size());
            times.push_back(time);
            places.push_back({index, m});
            figures.push_back(figure);
        }
    }
}

void LOOKBACK_MOMENTS::DropPending() {
    if (chunks.empty() || !chunks.back().pending)
        return;
    // The pending chunk's index will be reused, perhaps by a written chunk with other bytes. A
    // cache standing in that chunk, or in a run starting with it, would then go on from the wrong
    // place.
    if (cache.valid && (cache.chunk + 1 >= chunks.size() || cache.key_chunk + 1 >= chunks.size()))
        cache.valid = false;
    chunks.pop_back();
    times.resize(real_moments);
    places.resize(real_moments);
    figures.resize(real_moments);
    stretches.resize(real_stretches);
    // Cutting the arrays back is not enough: a pending moment with the same time as the last
    // written one has overwritten that entry in place.
    if (!places.empty()) {
        places.back() = real_last;
        figures.back() = real_last_figures;
    }
}

void LOOKBACK_MOMENTS::AddPending() {
    LOOKBACK_WRITER::PENDING pending;
    // The writer's moments must begin exactly where the index ends. If `at` differs from
    // `scanned`, they do not join up with the indexed chunks and are left out until a later
    // Refresh.
    if (!follow || broken || !follow->Pending(pending) || pending.at != scanned ||
        pending.times.empty() || pending.times.size() > kMaxChunkMoments)
        return;
    CHUNK chunk;
    chunk.pending = true;
    chunk.key = pending.key;
    const std::size_t index = chunks.size();
    chunk.key_chunk = chunk.key ? index : (index > 0 ? chunks.back().key_chunk : kNone);
    if (chunk.key_chunk == kNone)
        return;
    chunk.times = std::move(pending.times);
    chunk.figures = std::move(pending.figures);
    chunk.changes = std::move(pending.changes);
    chunk.raw = static_cast<std::uint32_t>(chunk.changes.size());
    // Saved before Index runs, since it may both append to the arrays and overwrite their last
    // entry; DropPending restores from these.
    real_moments = times.size();
    real_stretches = stretches.size();
    if (!places.empty()) {
        real_last = places.back();
        real_last_figures = figures.back();
    }
    chunks.push_back(std::move(chunk));
    Index(index);
}

// The pending chunk goes first because Scan appends written chunks and takes their run from the
// last one in the list. Damage is reported by the call that finds it; later calls return true, and
// Damage() goes on telling of it.
bool LOOKBACK_MOMENTS::Refresh(std::string& error) {
    DropPending();
    const bool whole = Scan(error);
    AddPending();
    return whole;
}

std::string LOOKBACK_MOMENTS::Damage() const {
    if (!damage.empty())
        return damage;
    return incomplete;
}

// Leaves cache.objects and cache.device alone, since a chunk that continues a run builds on them.
// After a failure the cache must not be used; Load marks it invalid.
bool LOOKBACK_MOMENTS::Unpack(std::size_t index, std::string& error) {
    const CHUNK& chunk = chunks[index];
    if (chunk.pending) {
        cache.raw = chunk.changes;
        // The reader is a view into cache.raw, so it has to be made anew whenever raw is refilled.
        cache.reader = READER(cache.raw);
        cache.chunk = index;
        cache.moment = 0;
        return true;
    }
    std::string packed(chunk.packed, '\0');
    const std::int64_t at = chunk.offset;
    if (!source->ReadAt(at, packed.data(), packed.size())) {
        error = "the chunk at byte " + std::to_string(at) + " could not be read";
        return false;
    }
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    // zstd's values for an unknown size or an error are huge 64-bit numbers, which never equal a
    // 32-bit `raw`, so this one comparison covers them too.
    if (size != chunk.raw) {
        error =
            "the chunk at byte " + std::to_string(at) + " is damaged: its size is not its header's";
        return false;
    }
    cache.raw.resize(chunk.raw);
    const std::size_t got =
        ZSTD_decompress(cache.raw.data(), cache.raw.size(), packed.data(), packed.size());
    if (ZSTD_isError(got) || got != chunk.raw) {
        error = "the chunk at byte " + std::to_string(at) +
                " is damaged: " + (ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short");
        return false;
    }
    cache.reader = READER(cache.raw);
    cache.chunk = index;
    cache.moment = 0;
    return true;
}

DEVICE* LOOKBACK_MOMENTS::Load(std::size_t i, std::string& error) {
    if (i >= places.size()) {
        error = "no sample " + std::to_string(i) + " (the recording has " +
                std::to_string(places.size()) + ")";
        return nullptr;
    }
    const PLACE target = places[i];
    const std::size_t key = chunks[target.chunk].key_chunk;
    // Go on from the moment rebuilt last when it lies before this one in the same run of
    // chunks (a time bar dragged forwards), else from the run's key chunk.
    const bool go_on = cache.valid && cache.key_chunk == key &&
                       (cache.chunk < target.chunk ||
                        (cache.chunk == target.chunk && cache.moment <= target.moment + 1));
    if (!go_on) {
        // Stays false until the key chunk is unpacked, so a failure there cannot leave a
        // half-reset cache in use.
        cache.valid = false;
        cache.objects.clear();
        cache.device = DEVICE_STATE();
        cache.key_chunk = key;
        if (!Unpack(key, error))
            return nullptr;
        cache.valid = true;
    }
    // cache.moment: moments of cache.chunk applied so far.
    for (;;) {
        if (cache.chunk == target.chunk && cache.moment == target.moment + 1)
            break;
        // The chunk is used up and the target lies in a later one of the same run, so the next
        // chunk continues on the same objects.
        if (cache.moment == chunks[cache.chunk].times.size()) {
            if (!Unpack(cache.chunk + 1, error)) {
                cache.valid = false;
                return nullptr;
            }
            continue;
        }
        // Walks the chunk's own times, not `places`: a moment replaced in the index still carries
        // changes that later ones build on.
        const std::uint64_t time = chunks[cache.chunk].times[cache.moment];
        if (!ApplyMoment(cache.reader, time, cache.objects, cache.device, error)) {
            error = "the chunk at byte " + std::to_string(chunks[cache.chunk].offset) +
                    " is damaged: " + error;
            // The changes may have been applied in part, so the next Load has to start from a key
            // chunk.
            cache.valid = false;
            return nullptr;
        }
        ++cache.moment;
    }
    return BuildDevice(cache.objects, cache.device, error);
}

std::unique_ptr<LOOKBACK_MOMENTS> OpenLookback(std::unique_ptr<LOOKBACK_SOURCE> source,
                                               std::string& error) {
    auto moments = std::make_unique<LOOKBACK_MOMENTS>(std::move(source));
    if (!moments->ReadHeader(error))
        return nullptr;
    // Damage found here does not fail the opening: the samples before it can still be shown, and
    // Damage() gives the reason.
    std::string damage;
    moments->Scan(damage);
    return moments;
}

std::unique_ptr<LOOKBACK_MOMENTS> OpenLookbackBytes(std::string bytes, std::string& error) {
    return OpenLookback(std::make_unique<MEMORY_SOURCE>(std::move(bytes)), error);
}

namespace {

// A capture replayed as the recorder replays it, the look-back data kept in memory.
std::unique_ptr<MOMENTS> OpenCapture(const std::u16string& path, std::string& error) {
    STRING name;
    name.Assign(path.c_str());
    // This function holds one reference to the device and gives it back on both ways out; the
    // samples are rebuilt from the writer's bytes, not from it.
    DEVICE* device = DEVICE::Create(nullptr, 0, 0);
    CAPTURE capture;
    STRING text;
    LOOKBACK_WRITER writer;
    writer.OpenInMemory();
    std::string cut;
    if (!capture.Open(name, *device, text)) {
        device->Release();
        error = text.GetLength() ? Utf8(text) : "the capture file cannot be read";
        return nullptr;
    }
    std::size_t steps = 0;
    for (;;) {
        // Above zero a sample was replayed and is recorded, below zero the capture is damaged, and
        // zero ends it. Samples recorded before damage are kept, and the reason is handed on after
        // opening.
        const int step = capture.Step(*device, text);
        if (step > 0) {
            writer.TickTakingNotes(*device);
            ++steps;
        } else if (step < 0) {
            cut = "the capture is cut off or damaged after sample " + std::to_string(steps) +
                  (text.GetLength() ? ": " + Utf8(text) : std::string());
        }
        if (step <= 0 || capture.AtEnd())
            break;
    }
    writer.Close();
    device->Release();
    auto moments = OpenLookbackBytes(writer.Bytes(), error);
    if (moments)
        moments->SetCaptureDamage(cut);
    return moments;
}

} // namespace

std::unique_ptr<MOMENTS> OpenMoments(const std::u16string& path, std::string& error) {
    std::filesystem::path native;
    if (!NativePath(path.c_str(), native)) {
        error = "the path cannot name a file";
        return nullptr;
    }
    std::error_code code;
    // With an error code this does not throw; a path that cannot be examined counts as a file, and
    // opening it then decides.
    if (std::filesystem::is_directory(native, code))
        native /= kFileName;
    auto file = std::make_unique<FILE_SOURCE>();
    if (!file->Open(native)) {
        error = native.filename() == kFileName
                    ? "no look-back data there (" + std::string(kFileName) + " is missing)"
                    : "the file cannot be opened";
        return nullptr;
    }
    char magic[8] = {};
    if (file->Size() >= 8 && file->ReadAt(0, magic, 8) && std::memcmp(magic, "VXLOOKBK", 8) == 0)
        return OpenLookback(std::move(file), error);
    // A file of this name without the magic still goes to OpenLookback, so the error speaks of
    // look-back data instead of a capture.
    if (native.filename() == kFileName)
        return OpenLookback(std::move(file), error);
    // Closes the file before the capture code opens the same path itself.
    file.reset();
    return OpenCapture(path, error);
}
