#include <gtest/gtest.h>

#include <string>

#include "util/siphash.hpp"

namespace ra {
namespace {

// Reference values from CPython 3.11's bytes hash with PYTHONHASHSEED=0 (SipHash-1-3,
// zero keys), covering empty tails, a full block and a block plus a tail.
TEST(SipHash13, MatchesReferenceValues) {
  struct Case {
    std::string input;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {std::string("check-agent\xFF"), 0xe9df58341676eed1ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghijklmnopq", 0x61c47e6da27eacccULL},
      {"a", 0x407448d2b89b1813ULL},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.input.data());
    EXPECT_EQ(siphash13({bytes, c.input.size()}), c.digest) << c.input;
  }
}

}  // namespace
}  // namespace ra
