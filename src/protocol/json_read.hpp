#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"
#include "util/result.hpp"

namespace ra {

// Parses one JSON text. A key given twice in any object is an error
// ("duplicate field `x`"), so no reader ever sees a value silently replaced.
Result<boost::json::value> parse_json(std::string_view text);

// Copies a parsed value for writing back (objects become generic objects).
Json json_from_value(const boost::json::value& value);

// The member when it is a string; nothing when it is absent or of another type.
std::optional<std::string> string_member(const boost::json::object& object, std::string_view key);

// How a value reads in an error text: "null", "integer `5`", "string \"x\"", ...
std::string describe_json(const boost::json::value& value);

// Reads the members of one record. Unknown keys are ignored; the first failure is kept
// and later reads return defaults, so a reader checks ok() once at the end.
class RecordReader {
 public:
  explicit RecordReader(const boost::json::value& value);

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  // Keeps the first failure only.
  void fail(std::string message);

  // The member, or nothing when absent (or when the record is already broken).
  const boost::json::value* find(std::string_view key) const;
  // The member; a missing one fails with "missing field `key`".
  const boost::json::value* need(std::string_view key);

  std::string text(std::string_view key);
  // Absent or null give nothing.
  std::optional<std::string> optional_text(std::string_view key);
  // Any JSON integer or float.
  double number(std::string_view key);
  // Only JSON integers from 0 to 4294967295.
  std::uint32_t u32(std::string_view key);
  std::optional<std::uint32_t> optional_u32(std::string_view key);
  std::optional<bool> optional_bool(std::string_view key);

  void wrong_type(const boost::json::value& value, std::string_view expected);

 private:
  std::optional<std::string> text_of(const boost::json::value& value);
  std::optional<std::uint32_t> u32_of(const boost::json::value& value);

  const boost::json::object* object_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace ra
