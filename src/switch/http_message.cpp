/*
 * Builds the request text and takes the reply apart, working purely on strings with no connection
 * of its own. A reply is split at the first blank line: the head gives the status and the body's
 * framing, and the rest is unchunked, trimmed to its stated length or taken whole. The request
 * asks for the connection to be closed, which lets the caller treat the end of the stream as the
 * end of the reply.
 */
#include "switch/http_message.hpp"

#include <cstdint>
#include <vector>

#include "util/text.hpp"

namespace ra {
namespace {

constexpr std::string_view crlf = "\r\n";

// Reads digits of the given base with an optional leading "+"; nothing when the text
// is empty, holds any other character or overflows 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text, unsigned base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tests for overflow before multiplying, as the product itself would wrap unnoticed. In base
    // 10, 1844674407370955161 may still take a 5, which gives the 64-bit maximum, but not a 6.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// The first two fields of a line split at white space.
std::vector<std::string> leading_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  auto points = decode_utf8(line);  // valid: the header block was decoded with replacement
  for (char32_t cp : points.value_or(std::vector<char32_t>{})) {
    if (is_unicode_space(cp)) {
      // Runs of white space add no empty fields. The clear that follows gives the moved-from
      // string a known empty state before it is reused.
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
      if (fields.size() == 2) return fields;
    } else {
      append_utf8(field, cp);
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

// Gives at least one line, even for an empty block, so callers may use front() freely. The views
// point into the block, which has to outlive them.
std::vector<std::string_view> split_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (;;) {
    std::size_t end = block.find(crlf);
    lines.push_back(block.substr(0, end));
    if (end == std::string_view::npos) return lines;
    block.remove_prefix(end + crlf.size());
  }
}

}  // namespace

std::string request_text(const SwitchUrl& url, std::string_view method,
                         std::optional<std::string_view> body) {
  std::string text;
  text.append(method).append(" ").append(url.path).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(url.host);
  if (url.port != 80 && url.port != 443) text.append(":").append(std::to_string(url.port));
  text.append("\r\nAccept: application/json\r\n");
  if (method == "POST") {
    text.append("Content-Type: application/json\r\n");
    // A POST without a body still states a length of 0, so the receiver does not wait for content.
    text.append("Content-Length: ").append(std::to_string(body ? body->size() : 0)).append("\r\n");
  }
  text.append("Connection: close\r\nUser-Agent: veskos-remote-agent\r\n\r\n");
  if (body) text.append(*body);
  return text;
}

// Takes size line and data in turn: "4", CRLF, "abcd", CRLF, "0", CRLF gives "abcd". Input that
// ends before a full size line returns what was gathered so far, and only an unreadable size is a
// failure.
Result<std::string> decode_chunked(std::string_view body) {
  std::string out;
  while (body.size() >= 2) {
    std::size_t end = body.find(crlf);
    if (end == std::string_view::npos) break;
    std::string line = utf8_lossy(body.substr(0, end));
    std::string_view size_text(line);
    // Anything after a semicolon is a chunk extension and is dropped, so "1a;x=y" means 26 bytes.
    size_text = trim_space(size_text.substr(0, size_text.find(';')));
    auto size = read_unsigned(size_text, 16);
    if (!size) return fail("bad chunk size");
    // The zero chunk ends the body, and trailer fields after it are ignored.
    if (*size == 0) break;
    body.remove_prefix(end + crlf.size());
    // Comparing before cutting matters: remove_prefix with more than the view holds is undefined
    // behaviour.
    if (body.size() < *size) {
      out.append(body);
      break;
    }
    out.append(body.substr(0, *size));
    body.remove_prefix(*size);
    if (body.starts_with(crlf)) body.remove_prefix(crlf.size());
  }
  return out;
}

Result<std::string> parse_reply(std::string_view reply) {
  std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return fail("the switch sent no http headers");
  // Kept in a named string because the line views below point into it.
  std::string head = utf8_lossy(reply.substr(0, head_end));
  std::vector<std::string_view> lines = split_lines(head);

  std::vector<std::string> status_fields = leading_fields(lines.front());
  std::optional<std::uint64_t> status;
  // "HTTP/1.1 200 OK" yields the fields "HTTP/1.1" and "200"; the reason phrase is never looked
  // at. A line with fewer than two fields leaves the status unset and fails below.
  if (status_fields.size() == 2) status = read_unsigned(status_fields[1], 10);
  if (!status || *status > 65535) return fail("the switch sent no http status");

  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = ascii_lower(lines[i]);
    if (line.starts_with("content-length:")) {
      // The 15 skips the header name and its colon. If the header is repeated the last one counts,
      // and an unreadable value is treated as if no length had been given.
      content_length = read_unsigned(trim_space(std::string_view(line).substr(15)), 10);
    }
    if (line.starts_with("transfer-encoding:") && line.find("chunked") != std::string::npos) {
      chunked = true;
    }
  }

  std::string_view raw = reply.substr(head_end + 4);
  std::string body;
  // Chunked coding takes precedence, so a Content-Length beside it is ignored. Otherwise the
  // length only trims surplus bytes: 10 received with a length of 8 keeps the first 8.
  if (chunked) {
    auto decoded = decode_chunked(raw);
    if (!decoded) return decoded.failure();
    body = std::move(*decoded);
  } else if (content_length && *content_length < raw.size()) {
    body = raw.substr(0, *content_length);
  } else {
    body = raw;
  }
  // Checked after decoding, so a reply with a broken chunk size reports that instead of its
  // status.
  if (*status != 200) return fail("the switch answered " + std::to_string(*status));
  return utf8_lossy(body);
}

}  // namespace ra
