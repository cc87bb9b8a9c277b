/*
 * Checks both directions of the JSON layer: Json values written to text by dump(), and text read
 * by parse_json into values that RecordReader or json_from_value takes on. The writer has two
 * kinds of object, a generic one with sorted keys and a record that keeps the order of insertion.
 * The reader refuses repeated keys, and RecordReader collects a readable error while fields are
 * fetched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/json.hpp"
#include "protocol/json_read.hpp"

namespace ra {
namespace {

TEST(JsonWriter, NumbersAlwaysShowTheirKind) {
  struct Case {
    Json value;
    std::string text;
  };
  // A double keeps a fraction or an exponent in its text, so 1.0 is never confused with the
  // integer 1. Infinity and NaN have no JSON form and become null. The largest 64-bit unsigned
  // value must come out in full, not as -1 or a rounded double.
  const Case cases[] = {
      {1.0, "1.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {0, "0"},
      {-7, "-7"},
      {std::uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {std::uint32_t{4294967295U}, "4294967295"},
      {true, "true"},
      {nullptr, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

TEST(JsonWriter, EscapesStrings) {
  EXPECT_EQ(Json("a\"b\\c\n\t\x01/é").dump(), R"("a\"b\\c\n\t\u0001/é")");
}

TEST(JsonWriter, GenericObjectsSortKeysByBytes) {
  Json message = Json::object({{"type", "pong"}, {"at", 5}});
  EXPECT_EQ(message.dump(), R"({"at":5,"type":"pong"})");
  // Upper case sorts before lower case, and bytes above 0x7F after everything ASCII.
  Json mixed = Json::object({{"\xC3\xA9", 1}, {"b", 2}, {"B", 3}, {"ab", 4}, {"a", 5}});
  EXPECT_EQ(mixed.dump(), "{\"B\":3,\"a\":5,\"ab\":4,\"b\":2,\"\xC3\xA9\":1}");
  // Nested generic objects are sorted too; a repeated key keeps its last value.
  Json nested = Json::object({{"z", Json::object({{"y", 1}, {"x", 2}})}, {"z2", 0}});
  nested.set("z2", Json::array({1.5, "s", nullptr}));
  EXPECT_EQ(nested.dump(), R"({"z":{"x":2,"y":1},"z2":[1.5,"s",null]})");
}

TEST(JsonWriter, RecordsKeepDeclaredOrder) {
  Json record = Json::record({{"type", "consent"}, {"state", "pending"}});
  // The b set first stays ahead of a, where a generic object would swap them. set() can be
  // chained.
  record.set("b", 1).set("a", 2);
  EXPECT_EQ(record.dump(), R"({"type":"consent","state":"pending","b":1,"a":2})");
}

TEST(JsonRead, RejectsDuplicateKeysAnywhere) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  // Repeats are found at any depth and need not be neighbours, as with b, c, b. The error names
  // the bare key without its path.
  const Case cases[] = {
      {R"({"x":1,"x":2})", "duplicate field `x`"},
      {R"({"a":{"b":1,"c":2,"b":3}})", "duplicate field `b`"},
      {R"([{"t":"move"},{"t":"move","t":"x"}])", "duplicate field `t`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // The same key in sibling objects is no repeat.
  EXPECT_TRUE(parse_json(R"([{"x":1},{"x":2}])").ok());
  EXPECT_TRUE(parse_json(R"([{"x":1},{"x":{"x":3}}])").ok());
}

TEST(JsonRead, SyntaxErrorsAndTrailingText) {
  // Empty input, an unfinished object, a second value after the first and a byte that is not valid
  // UTF-8 are all refused. Whitespace around a single value is fine.
  EXPECT_FALSE(parse_json("").ok());
  EXPECT_FALSE(parse_json("{").ok());
  EXPECT_FALSE(parse_json("{} {}").ok());
  EXPECT_FALSE(parse_json("\"\xFF\"").ok());
  auto value = parse_json(" {\"a\":[1,2.5,\"x\",null,true]} ");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(json_from_value(*value).dump(), R"({"a":[1,2.5,"x",null,true]})");
}

TEST(JsonRead, NumbersAreCorrectlyRounded) {
  struct Case {
    std::string_view text;
    double value;
  };
  // The comparison is exact, so a parser that is off by one last digit fails. The 24-digit integer
  // does not fit 64 bits and has to turn into a double, and -1.5e-320 is a subnormal.
  const Case cases[] = {
      {"1.8446744046747374e+23", 1.8446744046747374e+23},
      {"184467440467473749551616", 184467440467473749551616.0},
      {"0.1", 0.1},
      {"-1.5e-320", -1.5e-320},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    ASSERT_TRUE(value->is_double()) << c.text;
    EXPECT_EQ(value->get_double(), c.value) << c.text;
  }
}

TEST(JsonRead, RecordReaderTexts) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  // A number outside the range is an invalid value, such as 4294967296, which is 2^32 and one past
  // the u32 maximum. 15.0 is an invalid type, although it is a whole number.
  const Case cases[] = {
      {R"({})", "missing field `n`"},
      {R"({"n":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"n":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"n":15.0})", "invalid type: floating point `15.0`, expected u32"},
      {R"({"n":"7"})", "invalid type: string \"7\", expected u32"},
      {R"([1])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value.ok());
    RecordReader reader(*value);
    // The returned number means nothing after a failure, so ok() is asked once the field has been
    // fetched.
    reader.u32("n");
    ASSERT_FALSE(reader.ok()) << c.text;
    EXPECT_EQ(reader.error(), c.error);
  }
  auto value = parse_json(R"({"n":4294967295,"f":3,"s":"x","extra":[]})");
  ASSERT_TRUE(value.ok());
  RecordReader reader(*value);
  EXPECT_EQ(reader.u32("n"), 4294967295U);
  // number() accepts the integer 3 as 3.0. Neither the unread member extra nor the absent optional
  // field counts as an error.
  EXPECT_EQ(reader.number("f"), 3.0);
  EXPECT_EQ(reader.text("s"), "x");
  EXPECT_EQ(reader.optional_text("absent"), std::nullopt);
  EXPECT_TRUE(reader.ok());
}

}  // namespace
}  // namespace ra
