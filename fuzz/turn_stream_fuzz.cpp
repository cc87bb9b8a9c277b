// A TCP or TLS relay stream is cut into frames by the buffer alone: whatever the bytes and
// however they are split into reads, every frame must be whole and the buffer bounded.
#include <cstdlib>

#include "turn/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ra::turn;
  if (size == 0) return 0;
  // The first byte picks the read size, as a socket would hand the bytes over.
  std::size_t step = std::size_t(data[0]) * 17 + 1;
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  FrameBuffer buffer;
  std::size_t fed = 0, taken = 0;
  while (fed < stream.size()) {
    std::size_t n = std::min(step, stream.size() - fed);
    auto kept = buffer.append(stream.subspan(fed, n));
    if (bool(kept) != (buffer.size() <= FrameBuffer::kCapacity)) std::abort();
    if (!kept) return 0;
    fed += n;
    while (true) {
      auto frame = buffer.take();
      if (!frame) return 0;
      if (!*frame) break;
      const auto& bytes = **frame;
      auto length = frame_length(bytes);
      if (length.length != bytes.size()) std::abort();
      if (!std::equal(bytes.begin(), bytes.end(), stream.begin() + long(taken))) std::abort();
      taken += bytes.size();
    }
    if (taken + buffer.size() != fed) std::abort();
  }
  return 0;
}
