#include "capture/jpeg.hpp"

#include <turbojpeg.h>

#include <string>

namespace ra {

namespace {

struct Compressor {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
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
  Compressor tj;
  if (!tj.handle) return fail(tjGetErrorStr2(nullptr));
  unsigned long size = 0;
  const int subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
  if (tjCompress2(tj.handle, frame.pixels.data(), static_cast<int>(frame.width), 0,
                  static_cast<int>(frame.height), TJPF_BGRX, &tj.out, &size, subsampling, quality,
                  0) != 0) {
    return fail(tjGetErrorStr2(tj.handle));
  }
  return std::vector<std::uint8_t>(tj.out, tj.out + size);
}

}  // namespace ra
