#include "capture/jpeg.hpp"

#include <turbojpeg.h>

#include <string>

namespace ra {

namespace {

// One per encoding thread, kept from picture to picture: a fresh compressor and a fresh
// worst-case output buffer (3 MB at 1920x1080) for every picture cost time, and left the heap
// of a long session spread over far more memory than one picture needs.
struct Compressor {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long capacity = 0;
  ~Compressor() {
    tjFree(out);
    if (handle) tjDestroy(handle);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const RawFrame& frame, int quality) {
  if (frame.width == 0 || frame.height == 0 || frame.width > 65535 || frame.height > 65535) {
    return fail("a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                " frame cannot be a JPEG picture");
  }
  if (frame.pixels.size() != std::size_t{frame.width} * frame.height * 4) {
    return fail("the frame has " + std::to_string(frame.pixels.size()) + " bytes for " +
                std::to_string(frame.width) + "x" + std::to_string(frame.height) + " pixels");
  }
  thread_local Compressor tj;
  if (!tj.handle) return fail(tjGetErrorStr2(nullptr));
  const int subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
  const unsigned long needed =
      tjBufSize(static_cast<int>(frame.width), static_cast<int>(frame.height), subsampling);
  if (needed == static_cast<unsigned long>(-1)) return fail(tjGetErrorStr2(nullptr));
  if (tj.capacity < needed) {
    tjFree(tj.out);
    tj.out = tjAlloc(static_cast<int>(needed));
    tj.capacity = tj.out ? needed : 0;
    if (!tj.out) return fail("no memory for a JPEG picture");
  }
  unsigned long size = tj.capacity;
  if (tjCompress2(tj.handle, frame.pixels.data(), static_cast<int>(frame.width), 0,
                  static_cast<int>(frame.height), TJPF_BGRX, &tj.out, &size, subsampling, quality,
                  TJFLAG_NOREALLOC) != 0) {
    return fail(tjGetErrorStr2(tj.handle));
  }
  return std::vector<std::uint8_t>(tj.out, tj.out + size);
}

}  // namespace ra
