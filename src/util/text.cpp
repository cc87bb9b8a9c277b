/*
 * Converts text between UTF-8, UTF-16 and code points, and prepares it for messages. The readers
 * of UTF-8 share next_code_point and advance by the length it returns. The strict ones give up at
 * the first ill-formed sequence, while the lenient ones step over a single byte and try again from
 * the next. No state is kept between calls.
 */
#include "util/text.hpp"

#include <array>
#include <utility>

namespace ra {
namespace {

// One step of UTF-8 decoding: the code point and the bytes it took, or nothing.
std::optional<std::pair<char32_t, std::size_t>> next_code_point(std::string_view s,
                                                                 std::size_t i) {
  // The caller must keep i below s.size(). The cast matters where char is signed: a byte such as
  // 0xE2 would otherwise be negative and match no range.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t{1}};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, so they are refused here along with stray
  // continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Checked before the loop reads on, so a sequence cut off by the end of the text is ill-formed,
  // not an overrun.
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below its minimum of 0x800,
  // and F4 90 80 80 to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, len};
}

// Characters that are shown escaped: controls, format characters, separators other
// than the plain space, private use and unassigned planes.
bool is_printable(char32_t cp) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 21> hidden{{
      {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605},
      {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680},
      {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064},
      {0x2066, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x40000, 0xDFFFF}, {0xE0000, 0xE0FFF},
      {0xF0000, 0x10FFFF},
  }};
  for (auto [lo, hi] : hidden) {
    if (cp >= lo && cp <= hi) return false;
  }
  return true;
}

}  // namespace

// All or nothing: one bad sequence discards what was decoded so far. Empty text gives an empty
// vector, not nullopt.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto step = next_code_point(text, i);
    if (!step) return std::nullopt;
    out.push_back(step->first);
    i += step->second;
  }
  return out;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto step = next_code_point(text, i);
    if (!step) return false;
    i += step->second;
  }
  return true;
}

// The value is not checked, so callers must pass neither surrogates nor anything above 0x10FFFF.
// The callers here pass decoded values, joined pairs, non-surrogate units or U+FFFD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto step = next_code_point(bytes, i)) {
      out.append(bytes.substr(i, step->second));
      i += step->second;
    } else {
      // One replacement per rejected byte: a lone E2 82 gives two. Each takes three bytes, so the
      // result can outgrow the reserved size.
      append_utf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The result is a view into the caller's text, which must outlive it. A single forward pass
// suffices because end moves only past non-space characters: for " a b " begin is 1 and end stops
// at 4, keeping the inner space.
std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    auto step = next_code_point(text, i);
    std::size_t len = step ? step->second : 1;
    if (!step || !is_unicode_space(step->first)) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text, bool replace) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The increment consumes the low
      // half, which would otherwise be taken for an unpaired surrogate next.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!replace) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    auto step = next_code_point(text, i);
    char32_t cp = step ? step->first : 0xFFFD;
    i += step ? step->second : 1;
    if (cp >= 0x10000) {
      // The reverse split: 0x1F600 less 0x10000 is 0xF600, giving D83D from the upper bits and
      // DE00 from the lower ten.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside A to Z, so UTF-8 stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quoted(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  std::string hex;
  for (std::size_t i = 0; i < text.size();) {
    auto step = next_code_point(text, i);
    // An ill-formed byte shows as U+FFFD itself, which counts as printable and so is not escaped.
    char32_t cp = step ? step->first : 0xFFFD;
    std::size_t len = step ? step->second : 1;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (is_printable(cp)) {
          append_utf8(out, cp);
        } else {
          hex.clear();
          // Digits come out lowest first and are put in front: 0x1B gives "b", then "1b".
          for (char32_t v = cp; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
          out += "\\u{" + hex + "}";
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string duration_text(std::chrono::steady_clock::duration limit) {
  using namespace std::chrono;
  if (limit % seconds(1) == limit.zero()) return std::to_string(duration_cast<seconds>(limit).count()) + " s";
  // Anything finer than a millisecond is cut off, so 1500.9 ms reads "1500 ms".
  return std::to_string(duration_cast<milliseconds>(limit).count()) + " ms";
}

}  // namespace ra
