#include "capture/jpeg.hpp"

#include <turbojpeg.h>

#include <string>

namespace ra {

JpegCompressor::JpegCompressor() : handle_(tjInitCompress()) {}

JpegCompressor::~JpegCompressor() {
  tjFree(out_);
  if (handle_) tjDestroy(handle_);
}

Result<std::vector<std::uint8_t>> JpegCompressor::encode(const RawFrame& frame, int quality) {
  if (frame.width == 0 || frame.height == 0 || frame.width > 65535 || frame.height > 65535) {
    return fail("a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                " frame cannot be a JPEG picture");
  }
  if (frame.pixels.size() != std::size_t{frame.width} * frame.height * 4) {
    return fail("the frame has " + std::to_string(frame.pixels.size()) + " bytes for " +
                std::to_string(frame.width) + "x" + std::to_string(frame.height) + " pixels");
  }
  if (!handle_) return fail(tjGetErrorStr2(nullptr));
  const int subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
  const unsigned long needed =
      tjBufSize(static_cast<int>(frame.width), static_cast<int>(frame.height), subsampling);
  if (needed == static_cast<unsigned long>(-1)) return fail(tjGetErrorStr2(nullptr));
  if (capacity_ < needed) {
    tjFree(out_);
    out_ = tjAlloc(static_cast<int>(needed));
    capacity_ = out_ ? needed : 0;
    if (!out_) return fail("no memory for a JPEG picture");
  }
  unsigned long size = capacity_;
  if (tjCompress2(handle_, frame.pixels.data(), static_cast<int>(frame.width), 0,
                  static_cast<int>(frame.height), TJPF_BGRX, &out_, &size, subsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    return fail(tjGetErrorStr2(handle_));
  }
  return std::vector<std::uint8_t>(out_, out_ + size);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RawFrame& frame, int quality) {
  JpegCompressor compressor;
  return compressor.encode(frame, quality);
}

}  // namespace ra
