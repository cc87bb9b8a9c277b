#pragma once

#include <cstdint>
#include <vector>

#include "capture/frame.hpp"
#include "util/result.hpp"

namespace ra {

// Encodes frames as baseline JPEGs with the standard Huffman tables and quantization tables
// scaled by `quality` the libjpeg way; chroma is subsampled 2x2 below quality 90 and kept in
// full from 90 up, where the eye starts to see the smear on text.
//
// It keeps its compressor and output buffer from picture to picture: a fresh compressor and a
// fresh worst-case buffer (3 MB at 1920x1080) for every picture cost time, and left the heap of a
// long session spread over far more memory than one picture needs. One thread at a time; the
// encoder thread owns one rather than a thread_local, whose destructor MinGW's runtime runs
// after the thread's own storage is gone.
class JpegCompressor {
 public:
  JpegCompressor();
  ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  Result<std::vector<std::uint8_t>> encode(const RawFrame& frame, int quality);

 private:
  void* handle_;
  unsigned char* out_ = nullptr;
  unsigned long capacity_ = 0;
};

// One picture, with a compressor of its own.
Result<std::vector<std::uint8_t>> encode_jpeg(const RawFrame& frame, int quality);

}  // namespace ra
