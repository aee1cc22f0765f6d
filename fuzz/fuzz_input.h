#pragma once
// Layout of a device fuzz input: a small control header, then the agent's byte stream.
//   byte 0       bit 0 set: limit the receive buffer to 256 + 64 * (byte 0 >> 1) bytes
//   byte 1       n, the number of chunk bytes that follow (0..15)
//   n bytes      successive receive sizes, cycled: low 7 bits + 1 bytes; bit 7 set
//                ends the tick after that receive
//   the rest     the stream
#include <cstddef>
#include <cstdint>

struct FuzzControl {
    std::int32_t capacity = 0; // 0: the full buffer
    const std::uint8_t* chunks = nullptr;
    std::size_t chunk_count = 0;
    const std::uint8_t* stream = nullptr;
    std::size_t stream_size = 0;
};

inline FuzzControl ParseFuzzInput(const std::uint8_t* data, std::size_t size) {
    FuzzControl control;
    if (size < 2)
        return control;
    if (data[0] & 1)
        control.capacity = 256 + 64 * (data[0] >> 1);
    control.chunk_count = data[1] & 15;
    if (control.chunk_count > size - 2)
        control.chunk_count = size - 2;
    control.chunks = data + 2;
    control.stream = data + 2 + control.chunk_count;
    control.stream_size = size - 2 - control.chunk_count;
    return control;
}
