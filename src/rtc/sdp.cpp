/*
 * Reads an SDP text into a SessionDescription for one data-channel media section, and writes one
 * back as text. The parser walks the text line by line and gathers transport attributes in two
 * sets, one for the session level and one for the media section. Only after the last line does it
 * merge them, the media value winning, and check that what the connection needs is there and well
 * formed. The first error ends parsing, so a caller gets either a checked description or a
 * message.
 */
#include "rtc/sdp.hpp"

#include <charconv>

namespace ra::rtc {
namespace {

// An empty text passes, so callers must check the length themselves.
bool ice_chars(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pair i sits at 3*i and its colon at 3*i + 2, which makes 32 * 3 - 1 = 95 characters. The last
// pair, at 93 and 94, has no colon after it; the i < 31 test comes first so that index 95 is never
// read.
std::optional<Fingerprint> parse_sha256(std::string_view hex) {
  Fingerprint out{};
  if (hex.size() != 32 * 3 - 1) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(hex[3 * i]), lo = hex_digit(hex[3 * i + 1]);
    // The sign test must come before the shift below, since hex_digit answers -1 for anything that
    // is not a digit.
    if (hi < 0 || lo < 0 || (i < 31 && hex[3 * i + 2] != ':')) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// The whole text must be a number that fits T: for 16 bits "5000" passes, while "5000x", "65536",
// " 5000" and an empty text give nullopt.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lines are split at '\n' alone, so the '\r' of a CRLF ending is removed here.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Attributes that may appear at session level and be overridden in the media section.
struct Transport {
  // Unset means the attribute was not seen at that level, which lets the merge fall back from
  // media to session.
  std::optional<std::string> ufrag, pwd;
  std::optional<Fingerprint> fingerprint;
  std::optional<SetupRole> setup;
};

// Names it does not know succeed without effect, and a repeated attribute replaces the earlier
// one.
Status read_transport(std::string_view name, std::string_view value, Transport& t) {
  if (name == "ice-ufrag") {
    t.ufrag = std::string(value);
  } else if (name == "ice-pwd") {
    t.pwd = std::string(value);
  } else if (name == "fingerprint") {
    std::size_t space = value.find(' ');
    if (space == std::string_view::npos) return fail("malformed fingerprint");
    std::string hash(value.substr(0, space));
    for (char& c : hash) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A fingerprint with another hash is passed over rather than refused, so a sha-256 one beside
    // it still counts.
    if (hash == "sha-256") {
      t.fingerprint = parse_sha256(trim(value.substr(space + 1)));
      if (!t.fingerprint) return fail("malformed sha-256 fingerprint");
    }
  } else if (name == "setup") {
    if (value == "actpass") {
      t.setup = SetupRole::actpass;
    } else if (value == "active") {
      t.setup = SetupRole::active;
    } else if (value == "passive") {
      t.setup = SetupRole::passive;
    } else {
      return fail("unsupported setup:" + std::string(value));
    }
  }
  return {};
}

}  // namespace

std::string format_fingerprint(const Fingerprint& fingerprint) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i) out += ':';
    out += digits[fingerprint[i] >> 4];
    out += digits[fingerprint[i] & 15];
  }
  return out;
}

Result<SessionDescription> parse_session_description(std::string_view sdp) {
  SessionDescription d;
  Transport session, media;
  std::optional<std::string> group;
  int sections = 0;
  bool started = false;

  std::size_t pos = 0;
  while (pos < sdp.size()) {
    std::size_t end = sdp.find('\n', pos);
    // A last line without '\n' runs to the end of the text; pos then lands past the size and the
    // loop stops.
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = trim(sdp.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=') return fail("malformed SDP line");
    if (!started) {
      if (line != "v=0") return fail("SDP does not start with v=0");
      started = true;
      continue;
    }
    char kind = line[0];
    std::string_view body = line.substr(2);
    if (kind == 'm') {
      ++sections;
      if (sections > 1) return fail("more than one media section");
      if (!body.starts_with("application ") ||
          body.find(" UDP/DTLS/SCTP webrtc-datachannel") == std::string_view::npos) {
        return fail("unsupported media section: " + std::string(body));
      }
      continue;
    }
    // Other kinds, such as o=, c= and t=, are skipped, so the session id is not taken from the
    // text.
    if (kind != 'a') continue;
    std::size_t colon = body.find(':');
    // Without a colon, substr takes the whole body as the name, and the value is empty.
    std::string_view name = body.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : trim(body.substr(colon + 1));
    if (sections == 0) {
      if (name == "group" && value.starts_with("BUNDLE ")) group = std::string(value.substr(7));
      if (auto s = read_transport(name, value, session); !s) return fail(s.error());
      continue;
    }
    if (auto s = read_transport(name, value, media); !s) return fail(s.error());
    if (name == "mid") {
      d.mid = std::string(value);
    } else if (name == "sctp-port") {
      auto port = number<std::uint16_t>(value);
      if (!port || *port == 0) return fail("malformed sctp-port");
      d.sctp_port = *port;
    } else if (name == "max-message-size") {
      d.max_message_size = number<std::uint64_t>(value);
      if (!d.max_message_size) return fail("malformed max-message-size");
    } else if (name == "candidate") {
      // Candidates we cannot use (mDNS names, unknown types) are left out, not fatal.
      if (auto c = parse_candidate(body)) d.candidates.push_back(std::move(*c));
    }
  }
  if (!started) return fail("empty SDP");
  if (sections == 0) return fail("no application media section");

  // Each attribute falls back by itself: a ufrag from the media section may be joined with a
  // session-level password.
  d.ice_ufrag = media.ufrag.value_or(session.ufrag.value_or(""));
  d.ice_pwd = media.pwd.value_or(session.pwd.value_or(""));
  auto fingerprint = media.fingerprint ? media.fingerprint : session.fingerprint;
  d.setup = media.setup.value_or(session.setup.value_or(SetupRole::actpass));
  if (d.ice_ufrag.empty()) return fail("missing ice-ufrag");
  if (d.ice_pwd.empty()) return fail("missing ice-pwd");
  if (d.ice_ufrag.size() < 4 || d.ice_ufrag.size() > 256 || !ice_chars(d.ice_ufrag)) {
    return fail("invalid ice-ufrag");
  }
  if (d.ice_pwd.size() < 22 || d.ice_pwd.size() > 256 || !ice_chars(d.ice_pwd)) {
    return fail("invalid ice-pwd");
  }
  if (!fingerprint) return fail("missing sha-256 fingerprint");
  d.fingerprint = *fingerprint;
  d.bundle = group.has_value();
  return d;
}

// Writes the fields as they stand, without the parser's checks, so the caller must have filled
// them in.
std::string SessionDescription::to_sdp() const {
  std::string s;
  auto line = [&s](std::string text) { s += text + "\r\n"; };
  line("v=0");
  line("o=- " + std::to_string(session_id) + " 2 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  if (bundle) line("a=group:BUNDLE " + mid);
  line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line("c=IN IP4 0.0.0.0");
  line("a=mid:" + mid);
  line("a=ice-ufrag:" + ice_ufrag);
  line("a=ice-pwd:" + ice_pwd);
  line("a=ice-options:trickle");
  line("a=fingerprint:sha-256 " + format_fingerprint(fingerprint));
  line(setup == SetupRole::actpass  ? "a=setup:actpass"
       : setup == SetupRole::active ? "a=setup:active"
                                    : "a=setup:passive");
  line("a=sctp-port:" + std::to_string(sctp_port));
  if (max_message_size) line("a=max-message-size:" + std::to_string(*max_message_size));
  for (const Candidate& c : candidates) line("a=" + write_candidate_line(c));
  return s;
}

}  // namespace ra::rtc
