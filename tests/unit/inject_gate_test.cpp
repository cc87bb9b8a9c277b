/*
 * Checks how a gate decides that someone is using the local machine. A fake source holds the last
 * input instant and counts its queries, while each call passes in the current time, so no test has
 * to sleep. The answer depends on the age of that instant and on how long ago the gate last asked
 * for it.
 */
#include <gtest/gtest.h>

#include "inject/gate.hpp"
#include "inject/input_fake.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;

TEST(LocalInputGate, UnknownIsNotActive) {
  FakeLastInput source;
  LocalInputGate gate(source);
  EXPECT_FALSE(gate.is_local_active(Instant{} + 10s));
  EXPECT_EQ(source.queries, 1);
}

TEST(LocalInputGate, ActiveWithinHalfASecond) {
  const Instant t0 = Instant{} + 100s;
  struct Case {
    std::chrono::milliseconds since_input;
    bool active;
  };
  // The limit is exclusive: 499ms is active and 500ms is not. An input stamped 20ms after the
  // asked time gives a negative age, which still counts as active.
  const Case cases[] = {{0ms, true}, {499ms, true}, {500ms, false}, {-20ms, true}, {5s, false}};
  for (const auto& c : cases) {
    FakeLastInput source;
    source.last = t0;
    LocalInputGate gate(source);
    EXPECT_EQ(gate.is_local_active(t0 + c.since_input), c.active) << c.since_input.count();
  }
}

TEST(LocalInputGate, AsksAgainOnlyAfter250ms) {
  const Instant t0 = Instant{} + 100s;
  FakeLastInput source;
  LocalInputGate gate(source);
  EXPECT_FALSE(gate.is_local_active(t0));
  source.last = t0 + 10ms;                         // the local person moves the mouse
  EXPECT_FALSE(gate.is_local_active(t0 + 249ms));  // still the old answer
  EXPECT_EQ(source.queries, 1);
  EXPECT_TRUE(gate.is_local_active(t0 + 250ms));
  EXPECT_EQ(source.queries, 2);
  // Between re-checks the remembered instant ages with the clock.
  EXPECT_TRUE(gate.is_local_active(t0 + 400ms));
  // At 510ms the input made at 10ms is exactly 500ms old, and the last query, made at 250ms, is
  // 260ms old, so the source is asked a third time.
  EXPECT_FALSE(gate.is_local_active(t0 + 499ms + 11ms));
  EXPECT_EQ(source.queries, 3);
}

}  // namespace
}  // namespace ra
