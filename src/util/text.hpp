#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ra {

// Decodes UTF-8 into code points; nothing when the text is not well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

// Whether the text is well-formed UTF-8 by the same rules, checked in place: the code points
// of a large text would take four times its size.
bool is_utf8(std::string_view text);

// Decodes UTF-8, putting U+FFFD in place of every ill-formed sequence.
std::string utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

bool is_unicode_space(char32_t cp);

// Removes leading and trailing Unicode white space. The input must be valid UTF-8.
std::string_view trim_space(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate gives nothing, or U+FFFD when replace is set.
std::optional<std::string> utf8_from_utf16(std::u16string_view text, bool replace = false);

// UTF-8 to UTF-16, with U+FFFD for ill-formed sequences.
std::u16string utf16_from_utf8(std::string_view text);

std::string ascii_lower(std::string_view text);

// The text between double quotes, with \" \\ \0 \t \r \n escaped and every other
// non-printable character written as \u{hex}. Used to show user values in messages.
std::string quoted(std::string_view text);

// A limit as messages name it: "10 s", or "250 ms" where it is not whole seconds.
std::string duration_text(std::chrono::steady_clock::duration limit);

}  // namespace ra
