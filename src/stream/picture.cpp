/*
 * Reads a JPEG file from disk, checks its size and first bytes, and wraps it in a frame stamped
 * with the media time. Both loaders follow the same path: read, take the time, build the frame and
 * log it. They differ in the sequence number and the log line. A failed read is passed on before
 * anything is logged.
 */
#include "stream/picture.hpp"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "util/log.hpp"

namespace ra {
namespace {

// Going through u8string makes the path read as UTF-8 on every platform; a plain narrow string
// would be taken in the system code page on Windows.
std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string three_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Writes the lowest byte first whatever the host's byte order: 258 in four bytes becomes 02 01 00
// 00.
void put_le(std::uint8_t* out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The tag fills bytes 0 to 3, the time 4 to 11 and the sequence 12 to 15, so the JPEG starts at
// 16. The bit_cast keeps the exact bits of the double; a numeric conversion would drop the
// fraction.
std::vector<std::uint8_t> picture_frame(double media_time, std::uint32_t sequence,
                                        std::span<const std::uint8_t> jpeg) {
  std::vector<std::uint8_t> frame(picture_header_size + jpeg.size());
  std::memcpy(frame.data(), "DIVM", 4);
  put_le(&frame[4], std::bit_cast<std::uint64_t>(media_time), 8);
  put_le(&frame[12], sequence, 4);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!jpeg.empty()) std::memcpy(frame.data() + picture_header_size, jpeg.data(), jpeg.size());
  return frame;
}

Result<std::vector<std::uint8_t>> read_fixed_jpeg(const std::string& path) {
  const auto file = path_of(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail(path + ": " + ec.message());
  // The size is checked before reading, so a huge file is never loaded.
  if (size > fixed_picture_cap) {
    return fail(path + " is " + std::to_string(size) + " bytes; the picture cap is " +
                std::to_string(fixed_picture_cap));
  }
  std::vector<std::uint8_t> bytes(size);
  std::ifstream in(file, std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return fail(path + ": " + std::strerror(errno));
  }
  // The length test comes first because it guards the three index reads. An empty file gets
  // through the read above and is turned away here.
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
    return fail(path + " does not start with FF D8 FF");
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> load_fixed_picture(const std::string& path,
                                                     const MediaClock& clock,
                                                     std::uint32_t sequence,
                                                     std::string_view transport) {
  auto jpeg = read_fixed_jpeg(path);
  if (!jpeg) return jpeg.failure();
  // Taken after the file is read, so the stamp does not lag by the time spent on disk.
  const double media = clock.seconds(std::chrono::steady_clock::now());
  log_line("picture seq=" + std::to_string(sequence) + " media=" + three_decimals(media) + "s " +
           std::to_string(jpeg->size()) + " bytes over the " + std::string(transport));
  return picture_frame(media, sequence, *jpeg);
}

Result<std::vector<std::uint8_t>> load_serve_picture(const std::string& path,
                                                     const MediaClock& clock) {
  auto jpeg = read_fixed_jpeg(path);
  if (!jpeg) return jpeg.failure();
  const double media = clock.seconds(std::chrono::steady_clock::now());
  auto frame = picture_frame(media, 1, *jpeg);
  // Puts the first four bytes together as a little-endian number, so "DIVM" is logged as
  // 0x4d564944. It is read back from the finished frame, not from a constant.
  const std::uint32_t magic = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (frame[3] << 24);
  char magic_text[16];
  std::snprintf(magic_text, sizeof magic_text, "0x%08x", magic);
  log_line("picture seq=1 media=" + three_decimals(media) + "s " + std::to_string(jpeg->size()) +
           " bytes (magic " + magic_text + ")");
  return frame;
}

}  // namespace ra
