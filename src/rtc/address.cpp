/*
 * Converts IP addresses between text and bytes and classifies them by range. Address::parse tries
 * dotted IPv4 first and then, if the text holds a colon, IPv6, which is read as 16-bit words and
 * stored high byte first. An IPv4 address fills only the first four of the sixteen bytes and
 * leaves the rest zero, which keeps the defaulted comparison meaningful. Text that does not match
 * completely gives nullopt.
 */
#include "rtc/address.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace ra::rtc {
namespace {

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // Reading stops after three digits, so the value cannot overflow; a fourth digit then fails
    // the dot or end-of-text test.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    // A lone "0" passes, but "01" is refused, as are an empty part and "256".
    if (pos == start || value > 255 || (pos - start > 1 && text[start] == '0')) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

// Parses groups of hex words separated by ':'; an IPv4 tail counts as two words.
std::optional<std::vector<std::uint16_t>> parse_words(std::string_view text, bool allow_v4_tail) {
  std::vector<std::uint16_t> words;
  if (text.empty()) return words;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find(':', pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
    if (end == std::string_view::npos && allow_v4_tail && part.find('.') != part.npos) {
      auto v4 = parse_v4(part);
      if (!v4) return std::nullopt;
      words.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      words.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return words;
    }
    // An empty part means a stray colon, and more than four hex digits would not fit the 16-bit
    // word.
    if (part.empty() || part.size() > 4) return std::nullopt;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    if (ec != std::errc{} || ptr != part.data() + part.size()) return std::nullopt;
    words.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos) return words;
    pos = end + 1;
  }
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
  std::vector<std::uint16_t> words;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto all = parse_words(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    words = *all;
  } else {
    auto head = parse_words(text.substr(0, gap), false);
    auto tail = parse_words(text.substr(gap + 2), true);
    // With at most seven words written out, "::" stands for at least one zero word. A second "::"
    // fails because it leaves an empty part in the tail.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    words = *head;
    // Zeros fill the gap before the tail is appended: for "fe80::1" the head grows from one word
    // to seven, and the tail makes eight.
    words.resize(8 - tail->size(), 0);
    words.insert(words.end(), tail->begin(), tail->end());
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(words[i]);
  }
  return out;
}

}  // namespace

Address Address::v4(const std::array<std::uint8_t, 4>& bytes) {
  Address a;
  std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
  return a;
}

Address Address::v6(const std::array<std::uint8_t, 16>& bytes) {
  Address a;
  a.v4_ = false;
  a.bytes_ = bytes;
  return a;
}

std::optional<Address> Address::parse(std::string_view text) {
  if (auto v4 = parse_v4(text)) return Address::v4(*v4);
  if (text.find(':') != std::string_view::npos) {
    if (auto v6 = parse_v6(text)) return Address::v6(*v6);
  }
  return std::nullopt;
}

bool Address::is_unspecified() const {
  // Only the significant bytes count, four for IPv4 and sixteen for IPv6.
  return std::all_of(bytes_.begin(), bytes_.begin() + size(), [](auto b) { return b == 0; });
}

bool Address::is_multicast() const {
  // The IPv4 mask keeps the top four bits, matching first bytes 224 to 239; IPv6 multicast starts
  // with 0xff.
  return v4_ ? (bytes_[0] & 0xf0) == 0xe0 : bytes_[0] == 0xff;
}

bool Address::is_broadcast() const {
  return v4_ && std::all_of(bytes_.begin(), bytes_.begin() + 4, [](auto b) { return b == 0xff; });
}

bool Address::is_link_local() const {
  return v4_ ? (bytes_[0] == 169 && bytes_[1] == 254)
             : (bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80);
}

std::string Address::to_string() const {
  if (v4_) {
    return std::to_string(bytes_[0]) + "." + std::to_string(bytes_[1]) + "." +
           std::to_string(bytes_[2]) + "." + std::to_string(bytes_[3]);
  }
  std::array<std::uint16_t, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) {
    words[i] = static_cast<std::uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
  }
  // The longest run of two or more zero words becomes "::".
  int best = -1, best_len = 1;
  // Because best_len starts at 1 and the comparison is strict, a single zero word is left alone
  // and the first of two equal runs wins.
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j > i ? j : i + 1;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment steps over the last word of the run.
      i += best_len - 1;
      continue;
    }
    // No separator follows "::", since it already ends in a colon: words 1,0,0,0,0,0,0,1 give
    // "1::1".
    if (!out.empty() && out.back() != ':') out += ':';
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, words[i], 16);
    out.append(buf, end);
  }
  return out;
}

std::string Endpoint::to_string() const {
  std::string ip = address.to_string();
  return (address.is_v4() ? ip : "[" + ip + "]") + ":" + std::to_string(port);
}

}  // namespace ra::rtc
