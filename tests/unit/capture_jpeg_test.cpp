/*
 * Encodes synthetic frames and checks the result in two ways: by walking the JPEG's marker
 * segments by hand, and by decoding it with TurboJPEG. The walk pins down what a decoder would not
 * complain about, namely a baseline frame, the standard Huffman tables and the quantizer that
 * follows from the quality. The decoded picture is then compared with its source, and frames whose
 * size or data cannot be right must be refused.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/jpeg.hpp"

namespace ra {
namespace {

// A gradient with some edges, so that every table of the encoder is used.
RawFrame test_frame(std::uint32_t width, std::uint32_t height) {
  RawFrame frame;
  frame.width = width;
  frame.height = height;
  // Widening the first factor makes the whole product size_t instead of 32-bit.
  frame.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.pixels[(std::size_t{y} * width + x) * 4];
      // The cast wraps at x = 64, where 256 becomes 0, so the 100-wide frame has a hard edge there
      // and the 64-wide one has none.
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = ((x / 8 + y / 8) % 2) ? 255 : 0;
      p[3] = 0x5A;  // meaningless; must not matter
    }
  }
  return frame;
}

// The body leaves out the marker and the two length bytes.
struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> body;
};

// The marker segments before the scan data.
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Segment> out;
  // Skips the two-byte start-of-image marker, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const std::uint8_t marker = jpeg[i + 1];
    // The big-endian length counts its own two bytes but not the marker, so the body has length -
    // 2 bytes and the next marker is at i + 2 + length.
    const std::size_t length = jpeg[i + 2] << 8 | jpeg[i + 3];
    out.push_back(
        {marker, std::vector<std::uint8_t>(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length)});
    // Entropy-coded data follows the start-of-scan segment without a length, so the walk cannot go
    // on past it.
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return out;
}

// Code counts per length of the four standard Huffman tables (ITU-T T.81 Annex K.3), keyed by
// table class and id as a DHT segment names them.
std::array<std::uint8_t, 16> standard_counts(std::uint8_t class_and_id) {
  switch (class_and_id) {
    case 0x00:
      return {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    case 0x01:
      return {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    case 0x10:
      return {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    case 0x11:
      return {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
  }
  // ADD_FAILURE, since the fatal ASSERT macros cannot be used in a function that returns a value.
  ADD_FAILURE() << "unexpected Huffman table " << int{class_and_id};
  return {};
}

// libjpeg's scaling of the Annex K luminance table's first entry (16).
int scaled_dc_quantizer(int quality) {
  // Integer arithmetic throughout: quality 75 gives scale 50 and (800 + 50) / 100 = 8; quality 90
  // gives 20 and 3; quality 1 gives 5000 and 800, clamped to 255.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

TEST(EncodeJpeg, BaselineWithStandardTablesAndQualityDependentSubsampling) {
  const RawFrame frame = test_frame(100, 60);
  struct Case {
    int quality;
    int subsampling;
  };
  // 89 and 90 sit on either side of the switch from 4:2:0 to 4:4:4.
  for (const Case c : {Case{1, TJSAMP_420}, Case{50, TJSAMP_420}, Case{75, TJSAMP_420},
                       Case{89, TJSAMP_420}, Case{90, TJSAMP_444}, Case{95, TJSAMP_444}}) {
    SCOPED_TRACE(c.quality);
    Result<std::vector<std::uint8_t>> jpeg = encode_jpeg(frame, c.quality);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 3u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[2], 0xFF);

    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data(), jpeg->size(), &width, &height, &subsampling,
                                  &colorspace),
              0);
    tjDestroy(tj);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 60);
    EXPECT_EQ(subsampling, c.subsampling);

    int frames = 0, huffman_tables = 0;
    for (const Segment& s : segments(*jpeg)) {
      EXPECT_NE(s.marker, 0xC2) << "progressive";
      EXPECT_NE(s.marker, 0xDD) << "restart interval";
      if (s.marker == 0xC0) ++frames;
      if (s.marker == 0xDB) {
        ASSERT_GE(s.body.size(), 2u);
        // A first byte of 0 means 8-bit entries for table 0, so the byte after it is the DC entry.
        if (s.body[0] == 0x00) {
          EXPECT_EQ(s.body[1], scaled_dc_quantizer(c.quality));
        }
      }
      if (s.marker == 0xC4) {
        // One segment may hold several tables.
        std::size_t i = 0;
        while (i + 17 <= s.body.size()) {
          std::array<std::uint8_t, 16> counts;
          std::copy(s.body.begin() + i + 1, s.body.begin() + i + 17, counts.begin());
          EXPECT_EQ(counts, standard_counts(s.body[i])) << "table " << int{s.body[i]};
          int symbols = 0;
          for (std::uint8_t n : counts) symbols += n;
          // A table is one id byte, 16 counts and as many symbols as the counts add up to. For
          // table 0x00 they add up to 12, so the next table starts 29 bytes on.
          i += 17 + symbols;
          ++huffman_tables;
        }
      }
    }
    EXPECT_EQ(frames, 1) << "exactly one baseline frame header";
    EXPECT_EQ(huffman_tables, 4);
  }
}

TEST(EncodeJpeg, KeepsThePicture) {
  const RawFrame frame = test_frame(64, 32);
  Result<std::vector<std::uint8_t>> jpeg = encode_jpeg(frame, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  std::vector<std::uint8_t> decoded(frame.pixels.size());
  tjhandle tj = tjInitDecompress();
  // Pitch 0 means tightly packed rows, and BGRX is the frame's own layout, so both buffers can be
  // compared index by index.
  ASSERT_EQ(tjDecompress2(tj, jpeg->data(), jpeg->size(), decoded.data(), 64, 0, 32, TJPF_BGRX, 0),
            0);
  tjDestroy(tj);
  int worst = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // The fourth byte is padding that JPEG does not carry.
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::abs(int{decoded[i]} - int{frame.pixels[i]}));
  }
  EXPECT_LT(worst, 48);
}

TEST(EncodeJpeg, RefusesFramesItCannotEncode) {
  RawFrame empty;
  Result<std::vector<std::uint8_t>> none = encode_jpeg(empty, 75);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "a 0x0 frame cannot be a JPEG picture");

  RawFrame wide = test_frame(4, 1);
  // JPEG stores each dimension in 16 bits, so 65535 is the limit. The buffer still holds four
  // pixels, which is why just the failure is checked and not its text.
  wide.width = 70000;
  EXPECT_FALSE(encode_jpeg(wide, 75));

  RawFrame short_data = test_frame(4, 4);
  // 4x4 pixels of 4 bytes need 64 bytes.
  short_data.pixels.resize(10);
  Result<std::vector<std::uint8_t>> bad = encode_jpeg(short_data, 75);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the frame has 10 bytes for 4x4 pixels");
}

}  // namespace
}  // namespace ra
