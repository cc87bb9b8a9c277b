#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "main/usage.hpp"

namespace ra {
namespace {

// Records which entries ran, with what, and everything written.
struct Recorder {
  std::vector<std::string> calls;
  std::string out;
  std::vector<std::string> log;
  std::optional<std::string> file_token;
  std::optional<RoomSessionConfig> room;
  std::optional<HelpTicket> help_ticket;
  std::string switch_seen;
  std::string token_seen;
  // Tests change this ticket or the session below before running, to steer what mint and redeem
  // hand back.
  HelpTicket ticket{"ABC123", "acme/desk", "wss://sw/v1/rooms/acme/desk/ws", "apass", {}, {}};
  Result<RedeemedSession> session = RedeemedSession{"acme", "desk 1", "spass"};

  // The lambdas capture this, so the recorder must outlive the returned Modes and stay where it
  // is; a copy of the recorder would not receive the calls.
  Modes modes() {
    Modes m;
    m.serve = [this](const std::string& url, const std::string& grant,
                     const std::optional<std::string>& jpeg, ConsentMode c) {
      calls.push_back("serve " + url + " " + grant + " " + jpeg.value_or("-") +
                      (c == ConsentMode::None ? " none" : " prompt"));
      return Status{};
    };
    m.selftest = [this](std::uint32_t frames, bool json) {
      calls.push_back("selftest " + std::to_string(frames) + (json ? " json" : ""));
      // Returns 1 rather than 0 so that a test can tell the self-test's own code from a default
      // success.
      return Result<int>(1);
    };
    m.check = [this] {
      calls.push_back("check");
      return Status{};
    };
    m.firewall_probe = [this] { calls.push_back("probe"); };
    m.redeem = [this](const std::string& sw, const std::string& token, bool insecure,
                      std::chrono::seconds timeout) {
      calls.push_back("redeem");
      switch_seen = sw;
      token_seen = token;
      EXPECT_EQ(timeout, std::chrono::seconds(30));
      (void)insecure;
      return session;
    };
    m.mint = [this](const std::string& sw, bool, std::chrono::seconds timeout) {
      calls.push_back("mint");
      switch_seen = sw;
      EXPECT_EQ(timeout, std::chrono::seconds(30));
      return Result<HelpTicket>(ticket);
    };
    m.room = [this](const RoomSessionConfig& args) {
      calls.push_back("room");
      room = args;
      return Status{};
    };
    m.help_room = [this](const HelpTicket& t, const RoomSessionConfig& args) {
      calls.push_back("help-room");
      help_ticket = t;
      room = args;
      return Status{};
    };
    m.file_token = [this] { return file_token; };
    m.write_stdout = [this](std::string_view s) { out += s; };
    m.log = [this](std::string_view s) { log.emplace_back(s); };
    m.default_switch = "https://default.example";
    return m;
  }

  // Passes on whether there were no arguments at all, because dispatch treats that differently
  // from options that name no mode. Parse errors come back in the same form as dispatch errors.
  Result<int> run(const std::vector<std::string>& args) {
    auto o = parse_options(args);
    if (!o) return o.failure();
    return dispatch(*o, args.empty(), modes());
  }
};

using Calls = std::vector<std::string>;

TEST(Dispatch, OrderOfModes) {
  struct Case {
    std::vector<std::string> args;
    Calls calls;
  };
  // Where two modes are named, the earlier rule wins: usage, help, self-test, then check. The
  // self-test runs before the consent word is looked at, so "maybe" does no harm there, and a
  // frame count of 0 matters to the self-test alone. An explicit room beats a session token, so
  // nothing is redeemed. The firewall probe comes after mint or redeem and right before the room,
  // and serve does without it.
  const Case cases[] = {
      {{"--usage", "--check"}, {}},
      {{"--help", "--serve"}, {"mint", "probe", "help-room"}},
      {{"--selftest", "--check"}, {"selftest 60"}},
      {{"--selftest", "--consent", "maybe"}, {"selftest 60"}},
      {{"--selftest", "--frames=+7", "--json"}, {"selftest 7 json"}},
      {{"--frames", "0", "--check"}, {"check"}},
      {{"--serve", "--url", "u", "--grant", "g", "--headless"}, {"serve u g - none"}},
      {{"--serve", "--url=u", "--grant=g", "--jpeg", "p"}, {"serve u g p prompt"}},
      {{"--room", "wss://h/v1/rooms/a/b", "--pass", "p"}, {"probe", "room"}},
      {{"--session", "tok", "--room", "wss://h/v1/rooms/a/b", "--pass", "p"}, {"probe", "room"}},
      {{"--session", "tok"}, {"redeem", "probe", "room"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto result = r.run(c.args);
    ASSERT_TRUE(result.ok()) << c.args[0] << ": " << result.error();
    EXPECT_EQ(r.calls, c.calls) << c.args[0];
  }
}

TEST(Dispatch, UsageAndExitCodes) {
  Recorder r;
  EXPECT_EQ(*r.run({"--usage"}), 0);
  EXPECT_EQ(r.out, usage_text);
  // Fixes the length of the usage text as well, so an edit to that text must update this number.
  EXPECT_EQ(usage_text.size(), 869u);
  EXPECT_EQ(*r.run({"--selftest"}), 1);  // the self-test's own code passes through
}

TEST(Dispatch, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The conflict between serve and a room is reported before missing serve options: "--serve
  // --pass x" complains about the choice, not about the absent URL. The consent word is trimmed
  // and lowercased before it is quoted, so " Maybe " appears as "maybe". A lone pass already
  // counts as asking for a room.
  const Case cases[] = {
      {{"--selftest", "--frames", "0"}, "--frames must be at least 1"},
      {{"--check", "--consent", " Maybe "}, "unknown --consent value \"maybe\" (use prompt or none)"},
      {{"--consent", "prompt"}, "no mode given: use --check, --serve or --room"},
      // --url and --grant alone name no mode: they are the serve relay's options.
      {{"--url", "wss://h/v1/rooms/a/b", "--grant", "p"},
       "no mode given: use --check, --serve or --room"},
      {{"--serve"}, "--serve needs --url <ws-url>"},
      {{"--serve", "--url", "x"}, "--serve needs --grant <token>"},
      {{"--serve", "--pass", "x"}, "choose --serve or a room, not both"},
      {{"--serve", "--room", "x", "--url", "u", "--grant", "g"}, "choose --serve or a room, not both"},
      {{"--pass", "p"}, "a room session needs --room <wss-url> or --url <wss-url>"},
      {{"--room", "wss://h/v1/rooms/a/b"}, "a room session needs --pass <ticket>"},
      {{"--room", "ws://10.0.0.1:8080/v1/rooms/a/b", "--pass", "p"},
       "wss:// is required beyond loopback"},
      {{"--room", "https://10.1.2.3/base/?x=1", "--handle", "a/b", "--pass", "p"},
       "--room <origin> needs --handle <h> and --room-name <r> (or give the full "
       "/v1/rooms/<h>/<r>/ws URL)"},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto result = r.run(c.args);
    ASSERT_FALSE(result.ok()) << c.args[0];
    EXPECT_EQ(result.error(), c.message);
  }
  // Options were given but no mode, so the usage is printed along with the error; running with no
  // arguments at all starts a session or help mode instead.
  Recorder r;
  (void)r.run({"--consent", "none"});
  EXPECT_EQ(r.out, usage_text);  // the usage goes out before "no mode given"
}

TEST(Dispatch, ConsentWords) {
  // Surrounding spaces and tabs are trimmed and case is ignored before the word is compared.
  for (std::string word : {"prompt", "ON", " ask\t", "Yes"}) {
    EXPECT_EQ(*parse_consent(word), ConsentMode::Prompt) << word;
  }
  for (std::string word : {"none", "No", "off", "SKIP", "headless"}) {
    EXPECT_EQ(*parse_consent(word), ConsentMode::None) << word;
  }
}

TEST(Dispatch, RoomModeNormalisesUrlAndChoosesPass) {
  Recorder r;
  ASSERT_TRUE(r.run({"--room", "https://10.1.2.3/base/?x=1", "--handle", "a/b", "--room-name", "r",
                     "--grant", "g", "--stun", "s1", "--stun", "s2", "--consent", "none"})
                  .ok());
  // The https scheme becomes wss, the query is dropped and the base path is kept without a doubled
  // slash. The slash inside the handle is encoded as %2F; left as it is, it would split the handle
  // into two path segments.
  EXPECT_EQ(r.room->url, "wss://10.1.2.3/base/v1/rooms/a%2Fb/r/ws");
  // No pass was given, so the grant value takes its place.
  EXPECT_EQ(r.room->pass, "g");
  EXPECT_EQ(r.room->stun, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(r.room->consent, ConsentMode::None);
  EXPECT_EQ(r.calls.front(), "probe");
}

TEST(Dispatch, TurnPinDroppedWithInsecure) {
  std::string pin(64, 'a');
  Recorder r;
  ASSERT_TRUE(r.run({"--room", "wss://h/v1/rooms/a/b", "--pass", "p", "--turn-pin", pin,
                     "--turn-insecure"})
                  .ok());
  // Both options are accepted together, but the pin is dropped with a notice, because a
  // certificate check that is switched off has nothing to compare it with.
  EXPECT_EQ(r.log, (std::vector<std::string>{"--turn-insecure given; ignoring --turn-pin"}));
  EXPECT_TRUE(r.room->tls.insecure);
  EXPECT_FALSE(r.room->tls.pin);

  Recorder pinned;
  ASSERT_TRUE(pinned.run({"--room", "wss://h/v1/rooms/a/b", "--pass", "p", "--turn-pin", pin}).ok());
  EXPECT_TRUE(pinned.log.empty());
  EXPECT_TRUE(pinned.room->tls.pin);
}

TEST(Dispatch, SessionFromFlagOrFileName) {
  Recorder r;
  ASSERT_TRUE(r.run({"--session", "tok", "--switch", "http://127.0.0.1:8080/"}).ok());
  EXPECT_EQ(r.token_seen, "tok");
  // The switch address reaches redeem exactly as typed, trailing slash included; the change from
  // http to ws and the encoding of the space in "desk 1" are made just for the room URL. Plain ws
  // passes here because the host is loopback.
  EXPECT_EQ(r.switch_seen, "http://127.0.0.1:8080/");
  EXPECT_EQ(r.log.front(), "session acme -> ws://127.0.0.1:8080/v1/rooms/acme/desk%201/ws");
  EXPECT_EQ(r.room->url, "ws://127.0.0.1:8080/v1/rooms/acme/desk%201/ws");
  EXPECT_EQ(r.room->pass, "spass");

  Recorder named;
  // The token found in the file name takes effect without any arguments, and the built-in switch
  // address is used because none was given.
  named.file_token = "abc";
  ASSERT_TRUE(named.run({}).ok());
  EXPECT_EQ(named.calls, (Calls{"redeem", "probe", "room"}));
  EXPECT_EQ(named.token_seen, "abc");
  EXPECT_EQ(named.switch_seen, "https://default.example");

  // With neither arguments nor a token in the file name, the agent asks for a help code.
  Recorder plain;
  ASSERT_TRUE(plain.run({}).ok());
  EXPECT_EQ(plain.calls, (Calls{"mint", "probe", "help-room"}));

  Recorder flag_wins;
  flag_wins.file_token = "abc";
  ASSERT_TRUE(flag_wins.run({"--session", "xyz", "--headless"}).ok());
  EXPECT_EQ(flag_wins.token_seen, "xyz");
  EXPECT_EQ(flag_wins.room->consent, ConsentMode::None);
}

TEST(Dispatch, SessionFailuresEndTheProgram) {
  Recorder r;
  r.session = fail("the switch refused the session");
  EXPECT_EQ(r.run({"--session", "t"}).error(), "the switch refused the session");
  // A refused redeem stops everything that follows: neither the probe nor the room is called.
  EXPECT_EQ(r.calls, (Calls{"redeem"}));

  // A switch address without a scheme redeems, but its room URL fails the check.
  Recorder bare;
  EXPECT_EQ(bare.run({"--session", "t", "--switch", "sw.example"}).error(),
            "url must start with ws:// or wss://");
}

TEST(Dispatch, HelpModeRunsWithTicket) {
  Recorder r;
  // An address without a room path makes dispatch build one from the ticket, so "acme" and "desk"
  // end up in the URL and https becomes wss.
  r.ticket.agent_ws = "https://sw.example/";
  r.ticket.handle = "acme";
  ASSERT_TRUE(r.run({"--help", "--consent", "prompt", "--jpeg", "x.jpg"}).ok());
  EXPECT_EQ(r.log, (std::vector<std::string>{"help code minted; waiting for the House"}));
  EXPECT_EQ(r.room->url, "wss://sw.example/v1/rooms/acme/desk/ws");
  EXPECT_EQ(r.room->pass, "apass");
  EXPECT_EQ(r.room->jpeg, "x.jpg");
  // Help mode sets consent to none even though the command line asked for a prompt.
  EXPECT_EQ(r.room->consent, ConsentMode::None);
  EXPECT_EQ(r.help_ticket->code, "ABC123");

  Recorder bad;
  bad.ticket.agent_ws = "ws://10.0.0.1/v1/rooms/a/b/ws";
  EXPECT_EQ(bad.run({"--help"}).error(), "wss:// is required beyond loopback");
  // The room address is checked after minting but before the probe, so a refused one ends with
  // just the mint call made.
  EXPECT_EQ(bad.calls, (Calls{"mint"}));
}

TEST(RunAgent, RejectsArgumentsThatAreNotUtf8) {
  Recorder r;
  EXPECT_EQ(run_agent({"--check", "--url", "a\xFF"}, r.modes()), 2);
  // Arguments are counted from 1, and the invalid byte is shown as the replacement character
  // U+FFFD, which keeps the log line valid UTF-8.
  EXPECT_EQ(r.log, (std::vector<std::string>{"argument 3 is not valid UTF-8: \"a\xEF\xBF\xBD\""}));
  // The encoding is checked before any mode starts, so even the valid --check in front of the bad
  // argument does not run.
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(run_agent({"--bogus"}, r.modes()), 2);
  EXPECT_EQ(r.log.back(), "unknown argument --bogus");
  EXPECT_EQ(run_agent({"--check"}, r.modes()), 0);
}

}  // namespace
}  // namespace ra
