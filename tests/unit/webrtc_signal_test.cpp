/*
 * Pins down two decisions about what the remote side sends: what a signalled candidate value
 * amounts to, and whether an incoming data channel becomes the session channel. Both are direct
 * calls checked against tables, with no socket or io_context involved.
 */
#include <gtest/gtest.h>

#include "webrtc/remote_candidate.hpp"
#include "webrtc/session_channel.hpp"

namespace ra::webrtc {
namespace {

TEST(ReadSignal, WhatEachCandidateValueComesTo) {
  // The order must match the alternatives of SignalOutcome, because the test compares `kind` with
  // the variant's index.
  enum Kind { Ignored, Mdns, Invalid, Candidate };
  struct Case {
    const char* json;
    Kind kind;
    const char* detail;  // the address taken, or the start of the error
  };
  // A value that is not an object with a non-empty candidate string is ignored. An address ending
  // in ".local" or carrying a zone such as "%eth0" counts as Mdns. What remains must parse: a
  // username fragment may be a string or null but not a number, and doubled spaces between fields
  // do no harm.
  const Case cases[] = {
      {"null", Ignored, ""},
      {"42", Ignored, ""},
      {"\"candidate:1 1 udp 1 1.2.3.4 5 typ host\"", Ignored, ""},
      {"{}", Ignored, ""},
      {R"({"candidate":""})", Ignored, ""},
      {R"({"candidate":7})", Ignored, ""},
      {"not json", Ignored, ""},
      {R"({"candidate":"candidate:1 1 udp 2122260223 4f3e-9a.local 54321 typ host"})", Mdns, ""},
      {R"({"candidate":"candidate:1 1 udp 2122260223 fe80::1%eth0 54321 typ host"})", Mdns, ""},
      // Too few fields for an address: the stack's parser has its say.
      {R"({"candidate":"candidate:1 1 udp"})", Invalid, "malformed candidate line"},
      {R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.5 54321 typ nonsense"})", Invalid,
       "unknown candidate type"},
      {R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.5 54321 typ host","usernameFragment":5})",
       Invalid, ""},
      {R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.5 54321 typ host","sdpMid":"0","usernameFragment":"abcd"})",
       Candidate, "10.0.0.5:54321"},
      {R"({"candidate":"candidate:2 1 udp 2122260223  2001:db8::7  9 typ host","usernameFragment":null})",
       Candidate, "[2001:db8::7]:9"},
  };
  for (const Case& c : cases) {
    SignalOutcome outcome = read_signal(c.json);
    ASSERT_EQ(outcome.index(), static_cast<std::size_t>(c.kind)) << c.json;
    if (auto* invalid = std::get_if<SignalInvalid>(&outcome)) {
      // An empty `detail` is a prefix of every error, so for the numeric username fragment this
      // check is the one that counts.
      EXPECT_FALSE(invalid->error.empty()) << c.json;
      EXPECT_EQ(invalid->error.rfind(c.detail, 0), 0u) << c.json << " gave " << invalid->error;
    }
    if (auto* taken = std::get_if<SignalCandidate>(&outcome)) {
      EXPECT_EQ(taken->candidate.address.to_string(), c.detail) << c.json;
    }
  }
}

TEST(SessionChannel, OnlyTheFirstReliableOrderedVeskosRemoteIsTaken) {
  struct Case {
    const char* label;
    std::optional<rtc::ChannelConfig> config;
    bool already_open;
    bool taken;
  };
  auto config = [](bool reliable, bool ordered) {
    return std::optional<rtc::ChannelConfig>(rtc::ChannelConfig{"", reliable, ordered});
  };
  // The first row meets every condition. Each later row changes just one of them, so a wrong
  // result points to the condition at fault. Labels must match exactly, including case and
  // trailing spaces.
  const Case cases[] = {
      {"veskos-remote", config(true, true), false, true},
      {"veskos-remote", config(true, false), false, false},
      {"veskos-remote", config(false, true), false, false},
      {"veskos-remote", config(true, true), true, false},
      {"veskos-remote", std::nullopt, false, false},
      {"Veskos-remote", config(true, true), false, false},
      {"veskos-remote ", config(true, true), false, false},
      {"chat", config(true, true), false, false},
  };
  for (const Case& c : cases) {
    // A new state for each row, so that a channel counts as open only where the row says so.
    SessionChannel state;
    state.open = c.already_open;
    EXPECT_EQ(takes_session_channel(state, c.label, c.config), c.taken)
        << "'" << c.label << "' open=" << c.already_open;
  }
}

}  // namespace
}  // namespace ra::webrtc
