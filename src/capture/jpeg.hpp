#pragma once

#include <cstdint>
#include <vector>

#include "capture/frame.hpp"
#include "util/result.hpp"

namespace ra {

// Encodes a frame as a baseline JPEG with the standard Huffman tables and quantization tables
// scaled by `quality` the libjpeg way; chroma is subsampled 2x2 below quality 90 and kept in
// full from 90 up, where the eye starts to see the smear on text.
Result<std::vector<std::uint8_t>> encode_jpeg(const RawFrame& frame, int quality);

}  // namespace ra
