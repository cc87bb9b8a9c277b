/*
 * Checks the bytes of a picture frame and the two loaders that build one from a JPEG on disk. A
 * frame is a 16-byte header followed by the unchanged image: four magic bytes, the media time as a
 * double and the 32-bit sequence number, both little-endian. The fixture gives a test its own
 * directory of real files, and the loaders are judged by the frame, the error text or the line
 * they write to stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stream/picture.hpp"
#include "util/hex.hpp"

namespace ra {
namespace {

std::string header_of(const std::vector<std::uint8_t>& frame) {
  // The frame must hold at least picture_header_size bytes, since asking a span for a longer
  // prefix is undefined.
  return hex_dump(std::span(frame).first(picture_header_size));
}

TEST(PictureFrame, Headers) {
  struct Case {
    double media;
    std::uint32_t sequence;
    std::string header;
  };
  // 12.5 is the double 0x4029000000000000, so its stored bytes end in 29 40, and 0xA1B2C3D4 is
  // stored as D4 C3 B2 A1.
  const Case cases[] = {
      {12.5, 2, "44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00"},
      {0.0, 1, "44 49 56 4D 00 00 00 00 00 00 00 00 01 00 00 00"},
      {1.0, 0xA1B2C3D4, "44 49 56 4D 00 00 00 00 00 00 F0 3F D4 C3 B2 A1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(header_of(picture_frame(c.media, c.sequence, {})), c.header);
  }
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0x01};
  auto frame = picture_frame(12.5, 2, jpeg);
  ASSERT_EQ(frame.size(), 20u);
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 16, frame.end()), jpeg);
}

class FixedPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("fixed-picture-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before a loader gets the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::filesystem::path dir_;
};

// The loaders look at the first three bytes, so the rest is filler. The size must be at least 3,
// because the writes below are unchecked.
std::vector<std::uint8_t> jpeg_of_size(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x11);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  bytes[2] = 0xFF;
  return bytes;
}

TEST_F(FixedPicture, RefusesWhatIsNotASmallJpeg) {
  const std::string missing = (dir_ / "missing.jpg").string();
  // One byte over the cap of 8 * 1024 * 1024 = 8388608.
  const std::string large = write("large.jpg", jpeg_of_size(8388609));
  const std::string png = write("p.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A});
  // Shorter than the signature: this must fail the comparison, not read past the end of the data.
  const std::string tiny = write("tiny.jpg", {0xFF, 0xD8});
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {missing, missing + ": No such file or directory"},
      {large, large + " is 8388609 bytes; the picture cap is 8388608"},
      {png, png + " does not start with FF D8 FF"},
      {tiny, tiny + " does not start with FF D8 FF"},
  };
  const MediaClock clock(std::chrono::steady_clock::now());
  for (const auto& c : cases) {
    auto frame = load_fixed_picture(c.path, clock, 1, "data channel");
    ASSERT_FALSE(frame.ok()) << c.path;
    EXPECT_EQ(frame.error(), c.error);
    auto serve = load_serve_picture(c.path, clock);
    ASSERT_FALSE(serve.ok());
    EXPECT_EQ(serve.error(), c.error);
  }
}

TEST_F(FixedPicture, LoadsAndLogsForRoomSessions) {
  // Exactly the cap, which is still accepted.
  const auto jpeg = jpeg_of_size(8388608);
  const std::string path = write("max.jpg", jpeg);
  // A clock started 2.5 s ago: the media time is at least that.
  const MediaClock clock(std::chrono::steady_clock::now() - std::chrono::milliseconds(2500));
  ::testing::internal::CaptureStderr();
  auto frame = load_fixed_picture(path, clock, 1, "data relay");
  // The capture ends before the first assertion, because a failing ASSERT_TRUE returns at once and
  // would leave stderr redirected.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->size(), 16 + jpeg.size());
  EXPECT_EQ(hex_dump(std::span(*frame).first(4)), "44 49 56 4D");
  EXPECT_EQ(hex_dump(std::span(*frame).subspan(12, 4)), "01 00 00 00");
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), frame->begin() + 16));
  // The seconds digit may be 2 to 9, which leaves room for a slow load.
  EXPECT_THAT(log, ::testing::MatchesRegex(
                       "remote-agent: picture seq=1 media=[2-9]\\.[0-9]{3}s 8388608 bytes over "
                       "the data relay\n"));
}

TEST_F(FixedPicture, ServeLogNamesTheMagic) {
  // The bare three-byte signature is enough to load, giving a frame of 16 + 3 = 19 bytes.
  const std::string path = write("small.jpg", jpeg_of_size(3));
  ::testing::internal::CaptureStderr();
  auto frame = load_serve_picture(path, MediaClock(std::chrono::steady_clock::now()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->size(), 19u);
  // The magic is logged as a number, so the header bytes 44 49 56 4D appear as 0x4d564944. The
  // clock starts just before the load, hence a media time below one second.
  EXPECT_THAT(log, ::testing::MatchesRegex(
                       "remote-agent: picture seq=1 media=0\\.[0-9]{3}s 3 bytes \\(magic "
                       "0x4d564944\\)\n"));
}

}  // namespace
}  // namespace ra
