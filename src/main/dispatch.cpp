/*
 * Turns the command line into one run of one mode. run_agent checks the encoding, parses, and maps
 * a failure to a log line and exit code 2; dispatch picks the mode by a fixed order of tests, so
 * an earlier option wins over a later one. Session tokens are redeemed on the way, and room_mode
 * merges what they yield with the options given. Every outside effect goes through Modes, which is
 * why nothing here calls a mode directly.
 */
#include "main/dispatch.hpp"

#include "address/address.hpp"
#include "help/early_failure.hpp"
#include "main/usage.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

constexpr std::chrono::seconds switch_timeout{30};

TlsSettings tls_settings(const Options& o, const Modes& modes) {
  TlsSettings tls;
  tls.insecure = o.turn_insecure;
  if (o.turn_pin) {
    // Insecure wins over a pin: tls.pin stays unset and the log says so, so the pin is not dropped
    // silently.
    if (o.turn_insecure) {
      modes.log("--turn-insecure given; ignoring --turn-pin");
    } else {
      tls.pin = o.turn_pin;
    }
  }
  return tls;
}

Result<int> exit_with(const Status& status) {
  if (!status) return status.failure();
  return 0;
}

Result<int> help_mode(const Options& o, const Modes& modes) {
  std::string switch_addr = o.switch_addr.value_or(modes.default_switch);
  // The code is minted and its room URL built before the firewall probe, so a failure there is
  // shown without any firewall advice in front of it.
  auto ticket = modes.mint(switch_addr, o.session_insecure, switch_timeout);
  if (!ticket) return show_early_failure(EarlyFailure::HelpCode, ticket.failure());
  modes.log("help code minted; waiting for the House");
  auto url = help_room_url(*ticket);
  if (!url) return show_early_failure(EarlyFailure::HelpCode, url.failure());
  modes.firewall_probe();
  RoomSessionConfig args{*url, ticket->agent_pass, o.jpeg, o.stun, tls_settings(o, modes), ConsentMode::None, std::nullopt};
  return exit_with(modes.help_room(*ticket, args));
}

// A session that was redeemed from a token: where to go and with what pass.
struct Redeemed {
  std::string url;
  std::string pass;
};

Result<int> room_mode(const Options& o, const std::optional<Redeemed>& redeemed,
                      ConsentMode consent, const Modes& modes) {
  modes.firewall_probe();
  TlsSettings tls = tls_settings(o, modes);
  // Explicit options outrank the redeemed session: --room, then --url, then the token's URL. The
  // pass follows the same pattern with --pass, --grant and the token's pass, so a URL from one
  // source may be joined with a pass from another.
  std::optional<std::string> base = o.room ? o.room : o.url;
  if (!base && redeemed) base = redeemed->url;
  if (!base) return fail("a room session needs --room <wss-url> or --url <wss-url>");
  std::optional<std::string> pass = o.pass ? o.pass : o.grant;
  if (!pass && redeemed) pass = redeemed->pass;
  if (!pass) return fail("a room session needs --pass <ticket>");
  auto url = room_url(*base, o.handle, o.room_name);
  if (!url) return url.failure();
  return exit_with(modes.room(RoomSessionConfig{*url, *pass, o.jpeg, o.stun, tls, consent, std::nullopt}));
}

}  // namespace

Result<ConsentMode> parse_consent(const std::string& text) {
  // Case and surrounding space do not matter: " Ask " becomes "ask" and selects Prompt. An empty
  // value matches neither list and is refused.
  std::string mode = ascii_lower(trim_space(text));
  if (mode == "prompt" || mode == "on" || mode == "ask" || mode == "yes") return ConsentMode::Prompt;
  if (mode == "none" || mode == "no" || mode == "off" || mode == "skip" || mode == "headless") {
    return ConsentMode::None;
  }
  return fail("unknown --consent value " + quoted(mode) + " (use prompt or none)");
}

Result<int> dispatch(const Options& o, bool no_arguments, const Modes& modes) {
  if (o.usage) {
    modes.write_stdout(usage_text);
    return 0;
  }
  if (o.help) return help_mode(o, modes);
  std::optional<std::string> file_token;
  // A start without arguments, such as a double click, takes its token from the file name; without
  // one there it becomes a help session. The token is kept for the redeem step below, so the name
  // is read once.
  if (no_arguments) {
    file_token = modes.file_token();
    if (!file_token) return help_mode(o, modes);
  }
  // Comes before the consent text is parsed, so a bad --consent does not stop a self-test, while
  // it does stop --check.
  if (o.selftest) {
    std::uint32_t frames = o.frames.value_or(60);
    if (frames == 0) return fail("--frames must be at least 1");
    return modes.selftest(frames, o.json);
  }
  // Without --consent or --headless the local person is asked.
  ConsentMode consent = ConsentMode::Prompt;
  if (o.consent) {
    auto parsed = parse_consent(*o.consent);
    if (!parsed) return parsed.failure();
    consent = *parsed;
  }
  if (o.check) return exit_with(modes.check());

  std::optional<Redeemed> redeemed;
  // A token counts only when neither a room, a pass nor --serve was given. --session is taken
  // first, then the file name, so "--json" alone still redeems a token carried by the name.
  if (!o.room && !o.pass && !o.serve) {
    std::optional<std::string> token = o.session;
    if (!token) token = no_arguments ? file_token : modes.file_token();
    if (token) {
      std::string switch_addr = o.switch_addr.value_or(modes.default_switch);
      auto session = modes.redeem(switch_addr, *token, o.session_insecure, switch_timeout);
      if (!session) return show_early_failure(EarlyFailure::Session, session.failure());
      auto url = room_url(switch_addr, session->handle, session->room);
      if (!url) return show_early_failure(EarlyFailure::Session, url.failure());
      modes.log("session " + session->handle + " -> " + *url);
      redeemed = Redeemed{*url, session->pass};
    }
  }

  // Without a room or pass, what is left is a redeemed session, --serve, or no mode at all. --pass
  // alone gets past this block and relies on --url in room_mode.
  if (!o.room && !o.pass) {
    if (redeemed) return room_mode(o, redeemed, consent, modes);
    if (!o.serve) {
      modes.write_stdout(usage_text);
      return fail("no mode given: use --check, --serve or --room");
    }
    if (!o.url) return fail("--serve needs --url <ws-url>");
    if (!o.grant) return fail("--serve needs --grant <token>");
    return exit_with(modes.serve(*o.url, *o.grant, o.jpeg, consent));
  }
  if (o.serve) return fail("choose --serve or a room, not both");
  return room_mode(o, std::nullopt, consent, modes);
}

int run_agent(const std::vector<std::string>& args, const Modes& modes) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Checked before parsing so that later code and its messages work on valid UTF-8. The position
    // is counted from 1, leaving out the program path.
    if (!is_utf8(args[i])) {
      modes.log("argument " + std::to_string(i + 1) + " is not valid UTF-8: " +
                quoted(utf8_lossy(args[i])));
      return 2;
    }
  }
  auto options = parse_options(args);
  // dispatch learns of an empty command line from args, since parsed options of default values
  // would look the same.
  Result<int> outcome = options ? dispatch(*options, args.empty(), modes) : options.failure();
  if (!outcome) {
    modes.log(outcome.error());
    return 2;
  }
  return *outcome;
}

}  // namespace ra
