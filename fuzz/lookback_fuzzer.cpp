// Reads arbitrary bytes as look-back data. Byte 0 even: the rest is a look-back file, read
// as `vexaro-cli at` and the window's time bar read one: indexed, moments rebuilt (forwards,
// then from the end back) and their models and figures questioned, refreshed. Odd: the rest is the
// changes of one chunk as they are once decompressed, applied moment by moment to an empty
// device and the result built, so that the changes themselves are fuzzed past the checks
// that guard a file.
#include "agent/device.h"
#include "ask_model.h"
#include "lookback/format.h"
#include "lookback/reader.h"
#include "model/process.h"

#include <cstdint>
#include <string>

namespace {

void Load(MOMENTS& moments, std::size_t i) {
    std::string error;
    if (DEVICE* device = moments.Load(i, error)) {
        AskModel(*device);
        device->Release();
    }
}

void ReadFile(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto moments =
        OpenLookbackBytes(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!moments)
        return;
    const std::size_t count = moments->Count();
    // Each rebuilt device holds a receive buffer of 5 MiB, slow to make under the
    // sanitizers: some moments forwards, some back.
    for (std::size_t i = 0; i < count && i < 16; ++i)
        Load(*moments, i);
    for (std::size_t i = count; i > 0 && count - i < 4; --i)
        Load(*moments, i - 1);
    fuzz_sink = float(moments->IndexAt(0) + moments->IndexAt(~0ull));
    float cpu = 0;
    std::uint32_t memory = 0;
    if (count > 0 && moments->Figures(count - 1, cpu, memory))
        fuzz_sink = cpu + float(memory);
    moments->Refresh(error);
    fuzz_sink = float(moments->Damage().size());
}

void ApplyChanges(const std::uint8_t* data, std::size_t size) {
    lookback::READER changes(std::string_view(reinterpret_cast<const char*>(data), size));
    lookback::OBJECTS objects;
    lookback::DEVICE_STATE device;
    std::string error;
    std::uint64_t time = 1;
    for (; !changes.AtEnd() && time < 256; ++time)
        if (!lookback::ApplyMoment(changes, time * 10'000'000, objects, device, error))
            break;
    if (DEVICE* built = lookback::BuildDevice(objects, device, error)) {
        AskModel(*built);
        built->Release();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1)
        ApplyChanges(data + 1, size - 1);
    else
        ReadFile(data + 1, size - 1);
    return 0;
}
