#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/peer_flights.hpp"

namespace ra::rtc {
namespace {

struct Fragment {
  std::uint16_t seq;
  std::uint32_t offset;
  std::uint32_t length = 4;
};

void put_u24(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One record of handshake fragments (message type, length and body are of no account here).
Bytes record(std::uint16_t epoch, const std::vector<Fragment>& fragments, std::uint8_t type = 22) {
  Bytes body;
  for (const Fragment& f : fragments) {
    body.push_back(1);
    put_u24(body, 1000);
    put_u16(body, f.seq);
    put_u24(body, f.offset);
    put_u24(body, f.length);
    body.insert(body.end(), f.length, 0xab);
  }
  Bytes r = {type, 0xfe, 0xfd};
  put_u16(r, epoch);
  r.insert(r.end(), 6, 0);
  put_u16(r, static_cast<std::uint16_t>(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes join(const std::vector<Bytes>& records) {
  Bytes d;
  for (const Bytes& r : records) d.insert(d.end(), r.begin(), r.end());
  return d;
}

TEST(PeerFlights, TellsACopyOfTheAnsweredFlightFromTheNextOne) {
  struct Step {
    std::string what;
    Bytes datagram;
    bool repeats;
    bool then_answered = false;
  };
  const Bytes hello_start = record(0, {{0, 0, 1200}});
  const Bytes hello_rest = record(0, {{0, 1200, 300}});
  const Bytes second_flight =
      join({record(0, {{1, 0}, {2, 0}, {3, 0}}), record(0, {}, 20), record(1, {{0x4142, 0}})});
  const std::vector<Step> steps = {
      {"hello, first fragment", hello_start, false},
      {"hello, last fragment", hello_rest, false, true},
      {"copy of the hello from its start", hello_start, true},
      {"rest of that copy", hello_rest, false},
      {"next flight (the encrypted record is not read)", second_flight, false, true},
      {"a copy of a flight answered before the last", hello_start, false},
      {"copy of the last answered flight", second_flight, true},
      {"truncated record", Bytes(hello_start.begin(), hello_start.begin() + 20), false},
      {"truncated fragment", Bytes(second_flight.begin(), second_flight.begin() + 30), true},
      {"application data", Bytes{23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 1, 7}, false},
      {"empty datagram", Bytes{}, false},
  };
  PeerFlights flights;
  for (const Step& step : steps) {
    EXPECT_EQ(flights.repeats_answered(step.datagram), step.repeats) << step.what;
    if (step.then_answered) flights.answered();
  }
}

TEST(PeerFlights, NothingRepeatsBeforeAnAnswer) {
  // A client's first flight answers nothing: the server's first flight, twice, is news both times.
  PeerFlights flights;
  flights.answered();
  const Bytes server_flight = record(0, {{0, 0}, {1, 0}});
  EXPECT_FALSE(flights.repeats_answered(server_flight));
  EXPECT_FALSE(flights.repeats_answered(server_flight));
}

}  // namespace
}  // namespace ra::rtc
