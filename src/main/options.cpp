/*
 * Parses the command line in one pass from left to right. Each argument is tried as a flag first
 * and then against the table of options that take a value, either after "=" or as the next
 * argument. The first unknown argument or bad value ends parsing with a failure. Repeating an
 * option overwrites the earlier value, except --stun, which collects them.
 */
#include "main/options.hpp"

#include <string_view>

#include "address/address.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

enum class Value { Stun, Url, Grant, Jpeg, Room, Pass, Handle, RoomName, Session, Switch,
                   Consent, Frames, TurnPin };

struct ValueOption {
  std::string_view name;
  Value value;
};

// A new option needs an entry here, a Value, and a case in set_value; parse_options itself stays
// as it is.
constexpr ValueOption value_options[] = {
    {"--url", Value::Url},         {"--grant", Value::Grant},
    {"--jpeg", Value::Jpeg},       {"--room", Value::Room},
    {"--pass", Value::Pass},       {"--handle", Value::Handle},
    {"--room-name", Value::RoomName}, {"--session", Value::Session},
    {"--switch", Value::Switch},   {"--consent", Value::Consent},
    {"--stun", Value::Stun},       {"--frames", Value::Frames},
    {"--turn-pin", Value::TurnPin},
};

// Each assignment yields true, so returning it both sets the flag and reports a match. --headless
// writes the same field as --consent, so the later of the two on the command line wins.
bool set_flag(Options& o, std::string_view arg) {
  if (arg == "--help") return o.help = true;
  if (arg == "--usage" || arg == "-h" || arg == "-?") return o.usage = true;
  if (arg == "--check") return o.check = true;
  if (arg == "--serve") return o.serve = true;
  if (arg == "--selftest") return o.selftest = true;
  if (arg == "--json") return o.json = true;
  if (arg == "--session-insecure") return o.session_insecure = true;
  if (arg == "--turn-insecure") return o.turn_insecure = true;
  if (arg == "--headless") {
    o.consent = "none";
    return true;
  }
  return false;
}

// Most values are stored as text for dispatch to judge; frames and the pin are parsed here, so
// their errors appear even when the chosen mode ignores them.
Status set_value(Options& o, Value which, const std::string& v) {
  switch (which) {
    case Value::Stun: o.stun.push_back(v); break;
    case Value::Url: o.url = v; break;
    case Value::Grant: o.grant = v; break;
    case Value::Jpeg: o.jpeg = v; break;
    case Value::Room: o.room = v; break;
    case Value::Pass: o.pass = v; break;
    case Value::Handle: o.handle = v; break;
    case Value::RoomName: o.room_name = v; break;
    case Value::Session: o.session = v; break;
    case Value::Switch: o.switch_addr = v; break;
    case Value::Consent: o.consent = v; break;
    case Value::Frames: {
      auto n = parse_frames(v);
      if (!n) return n.failure();
      o.frames = *n;
      break;
    }
    case Value::TurnPin: {
      auto pin = parse_pin(v);
      if (!pin) return fail("--turn-pin: " + pin.error());
      o.turn_pin = *pin;
      break;
    }
  }
  return {};
}

}  // namespace

Result<std::uint32_t> parse_frames(const std::string& value) {
  // One "+" is dropped: "+60" gives 60, while "+", "++60" and "" fail. Zero passes here and is
  // refused by dispatch for a self-test.
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t n = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum far from overflowing: 4294967295 is accepted,
    // 4294967296 is refused at its last digit.
    if (n > 0xFFFFFFFFull) {
      ok = false;
      break;
    }
  }
  if (!ok) return fail("--frames needs a number, got " + quoted(value));
  return static_cast<std::uint32_t>(n);
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (set_flag(o, arg)) continue;
    const ValueOption* matched = nullptr;
    std::optional<std::string> inline_value;
    for (const auto& opt : value_options) {
      if (arg == opt.name) {
        matched = &opt;
        break;
      }
      // The "=" must follow the name directly. In "--room-name=den" the entry "--room" is a prefix
      // but is followed by "-", so the search goes on to "--room-name". Later "=" signs belong to
      // the value, and "--url=" gives an empty value, not a missing one.
      if (arg.size() > opt.name.size() && arg.starts_with(opt.name) &&
          arg[opt.name.size()] == '=') {
        matched = &opt;
        inline_value = arg.substr(opt.name.size() + 1);
        break;
      }
    }
    if (!matched) return fail("unknown argument " + arg);
    if (!inline_value) {
      if (i + 1 == args.size()) return fail(std::string(matched->name) + " needs a value");
      // The next argument is taken as it is, even if it looks like an option: "--pass --check"
      // sets the pass to "--check".
      inline_value = args[++i];
    }
    if (auto st = set_value(o, matched->value, *inline_value); !st) return st.failure();
  }
  return o;
}

}  // namespace ra
