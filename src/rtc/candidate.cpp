/*
 * Builds local ICE candidates and converts candidates to and from their SDP line. The make
 * functions check address and protocol through usable(), and the IP family where there is a
 * separate base, before local() fills in priority and foundation. parse_candidate takes those two
 * values from the line instead and does not apply the usable() checks, so a parsed candidate may
 * hold an address that a local one could not. Failures come back as results with a readable
 * reason.
 */
#include "rtc/candidate.hpp"

#include <charconv>
#include <vector>

namespace ra::rtc {
namespace {

// The protocol comparison is exact, so "UDP" in capitals is refused here, while parse_candidate
// lowercases the transport it reads.
Result<Endpoint> usable(const Endpoint& address, std::string_view protocol) {
  if (protocol != "udp") return fail("unsupported protocol " + std::string(protocol));
  const Address& a = address.address;
  if (a.is_unspecified()) return fail("unspecified address " + a.to_string());
  if (a.is_multicast()) return fail("multicast address " + a.to_string());
  if (a.is_broadcast()) return fail("broadcast address " + a.to_string());
  if (a.is_link_local()) return fail("link-local address " + a.to_string());
  if (address.port == 0) return fail("port 0 in " + address.to_string());
  return address;
}

Status same_family(const Endpoint& address, const Endpoint& base) {
  if (address.address.is_v4() != base.address.is_v4()) {
    return fail("base " + base.to_string() + " is of the other IP family than " +
                address.to_string());
  }
  return {};
}

// Candidates of one type from one base share a foundation (RFC 8445 section 5.1.1.3).
std::string foundation_for(CandidateType type, const Endpoint& base) {
  // An FNV-1a hash of type name and base IP. The port is not part of the key, so two host
  // candidates on different ports of one IP get the same foundation.
  std::uint32_t h = 2166136261u;
  std::string key = std::string(candidate_type_name(type)) + base.address.to_string();
  for (char c : key) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return std::to_string(h);
}

Candidate local(CandidateType type, const Endpoint& address, const Endpoint& base,
                std::optional<Endpoint> related) {
  Candidate c;
  c.type = type;
  c.address = address;
  c.base = base;
  c.related = related;
  c.priority = candidate_priority(type);
  // For a relayed candidate, base is the relayed address itself, so the foundation is taken from
  // related, which holds the base passed in by the caller. A host candidate has no related address
  // and falls back to its base.
  c.foundation = foundation_for(type, related.value_or(base));
  return c;
}

// Runs of spaces produce no empty fields, so the field positions used by parse_candidate do not
// shift.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Succeeds only if the whole field is a number that fits T: for a 16-bit port, "70000", "12x" and
// an empty field all give nullopt.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change, whatever the locale.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

std::string_view candidate_type_name(CandidateType type) {
  switch (type) {
    case CandidateType::host:
      return "host";
    case CandidateType::srflx:
      return "srflx";
    case CandidateType::prflx:
      return "prflx";
    case CandidateType::relay:
      return "relay";
  }
  return "host";
}

std::uint32_t candidate_priority(CandidateType type, std::uint16_t local_preference) {
  std::uint32_t type_preference = 0;
  switch (type) {
    case CandidateType::host:
      type_preference = 126;
      break;
    case CandidateType::prflx:
      type_preference = 110;
      break;
    case CandidateType::srflx:
      type_preference = 100;
      break;
    case CandidateType::relay:
      type_preference = 0;
      break;
  }
  // The type outweighs the local preference, which outweighs the component part, 256 minus
  // component 1. A host candidate with preference 65535 gets 126 * 2^24 + 65535 * 256 + 255 =
  // 2130706431.
  return type_preference << 24 | std::uint32_t{local_preference} << 8 | (256 - 1);
}

Result<Candidate> make_host_candidate(const Endpoint& address, std::string_view protocol) {
  auto ok = usable(address, protocol);
  if (!ok) return fail(ok.error());
  return local(CandidateType::host, address, address, std::nullopt);
}

Result<Candidate> make_srflx_candidate(const Endpoint& address, const Endpoint& base,
                                       std::string_view protocol) {
  auto ok = usable(address, protocol);
  if (!ok) return fail(ok.error());
  if (auto family = same_family(address, base); !family) return fail(family.error());
  // The base is passed twice: once as the place packets leave from and once as the raddr/rport to
  // announce.
  return local(CandidateType::srflx, address, base, base);
}

Result<Candidate> make_relayed_candidate(const Endpoint& address, const Endpoint& base,
                                         std::string_view protocol) {
  auto ok = usable(address, protocol);
  if (!ok) return fail(ok.error());
  if (auto family = same_family(address, base); !family) return fail(family.error());
  // Checks from a relayed candidate leave from the relayed address itself: that is how the
  // caller knows to send them through its TURN allocation.
  return local(CandidateType::relay, address, address, base);
}

Result<Candidate> parse_candidate(std::string_view line) {
  if (line.starts_with("a=")) line.remove_prefix(2);
  if (!line.starts_with("candidate:")) return fail("not a candidate line");
  line.remove_prefix(10);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto f = split_spaces(line);
  // The eight required fields are foundation, component, transport, priority, address, port, the
  // word "typ" and the type. This check must come before the fixed indexes below.
  if (f.size() < 8 || f[6] != "typ") return fail("malformed candidate line");

  Candidate c;
  c.foundation = std::string(f[0]);
  auto component = number<std::uint16_t>(f[1]);
  auto priority = number<std::uint32_t>(f[3]);
  auto port = number<std::uint16_t>(f[5]);
  if (!component || !priority || !port) return fail("malformed candidate line");
  c.component = *component;
  c.transport = lower(f[2]);
  c.priority = *priority;
  // Nothing resolves names here, so a host name in the address field, such as an mDNS ".local"
  // name, makes the whole line fail.
  auto address = Address::parse(f[4]);
  if (!address) return fail("candidate address " + std::string(f[4]) + " is not an IP address");
  c.address = Endpoint{*address, *port};
  // The line does not carry a base, so the candidate's own address stands in; for srflx this
  // differs from what make_srflx_candidate stores.
  c.base = c.address;

  if (f[7] == "host") {
    c.type = CandidateType::host;
  } else if (f[7] == "srflx") {
    c.type = CandidateType::srflx;
  } else if (f[7] == "prflx") {
    c.type = CandidateType::prflx;
  } else if (f[7] == "relay") {
    c.type = CandidateType::relay;
  } else {
    return fail("unknown candidate type " + std::string(f[7]));
  }

  std::optional<Address> raddr;
  std::optional<std::uint16_t> rport;
  // The rest is read as key and value pairs. Unknown pairs such as "generation 0" are skipped, and
  // a last key without a value is ignored.
  for (std::size_t i = 8; i + 1 < f.size(); i += 2) {
    if (f[i] == "raddr") raddr = Address::parse(f[i + 1]);
    if (f[i] == "rport") rport = number<std::uint16_t>(f[i + 1]);
  }
  // Both halves are needed. A missing or unreadable raddr or rport leaves related empty but does
  // not reject the candidate.
  if (raddr && rport) c.related = Endpoint{*raddr, *rport};
  return c;
}

// Extension pairs skipped by parse_candidate are not stored in Candidate, so parsing a line and
// writing it again drops them.
std::string write_candidate_line(const Candidate& c) {
  std::string out = "candidate:" + c.foundation + " " + std::to_string(c.component) + " " +
                    c.transport + " " + std::to_string(c.priority) + " " +
                    c.address.address.to_string() + " " + std::to_string(c.address.port) + " typ " +
                    std::string(candidate_type_name(c.type));
  if (c.related) {
    out += " raddr " + c.related->address.to_string() + " rport " + std::to_string(c.related->port);
  }
  return out;
}

}  // namespace ra::rtc
