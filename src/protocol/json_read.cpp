#include "protocol/json_read.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <limits>
#include <set>
#include <vector>

namespace ra {
namespace {

namespace json = boost::json;

// Builds the value like Boost.JSON's own parser and also remembers the keys of every
// open object, stopping at the first key that repeats.
struct DuplicateCheckingHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  json::value_stack stack;
  std::vector<std::set<std::string, std::less<>>> open_keys;
  std::string key;
  std::string number;
  std::optional<std::string> duplicate;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    open_keys.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    open_keys.pop_back();
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key.append(s.data(), s.size());
    stack.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key.append(s.data(), s.size());
    if (!open_keys.back().insert(key).second) {
      duplicate = std::move(key);
      ec = json::error::syntax;
      return false;
    }
    key.clear();
    stack.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number.clear();
    stack.push_uint64(u);
    return true;
  }
  // Boost.JSON 1.81 rounds some long or large numbers to a neighbouring double, so the
  // number's text is read again with the correctly rounded std::from_chars.
  bool on_double(double d, json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    double exact = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), exact);
    stack.push_double(ec == std::errc() && end == number.data() + number.size() ? exact : d);
    number.clear();
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

std::string quoted_key(std::string_view key) {
  return "`" + std::string(key) + "`";
}

}  // namespace

Result<json::value> parse_json(std::string_view text) {
  json::basic_parser<DuplicateCheckingHandler> parser{json::parse_options{}};
  parser.handler().stack.reset();
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (parser.handler().duplicate)
    return fail("duplicate field " + quoted_key(*parser.handler().duplicate));
  if (ec) return fail(ec.message());
  return parser.handler().stack.release();
}

std::optional<std::string> string_member(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

Json json_from_value(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return nullptr;
    case json::kind::bool_:
      return value.get_bool();
    case json::kind::int64:
      return value.get_int64();
    case json::kind::uint64:
      return value.get_uint64();
    case json::kind::double_:
      return value.get_double();
    case json::kind::string:
      return std::string_view(value.get_string());
    case json::kind::array: {
      Json result = Json::array();
      for (const auto& item : value.get_array()) result.push(json_from_value(item));
      return result;
    }
    case json::kind::object: {
      Json result = Json::object();
      for (const auto& member : value.get_object()) {
        result.set(std::string(member.key()), json_from_value(member.value()));
      }
      return result;
    }
  }
  return nullptr;
}

std::string describe_json(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return value.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
      return "integer `" + std::to_string(value.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(value.get_uint64()) + "`";
    case json::kind::double_: {
      std::string number;
      write_json_number(number, value.get_double());
      return "floating point `" + number + "`";
    }
    case json::kind::string: {
      std::string text;
      write_json_string(text, value.get_string());
      return "string " + text;
    }
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

RecordReader::RecordReader(const json::value& value) : object_(value.if_object()) {
  if (object_ == nullptr) wrong_type(value, "a map");
}

void RecordReader::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

void RecordReader::wrong_type(const json::value& value, std::string_view expected) {
  fail("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

const json::value* RecordReader::find(std::string_view key) const {
  if (error_) return nullptr;
  return object_->if_contains(key);
}

const json::value* RecordReader::need(std::string_view key) {
  const json::value* value = find(key);
  if (value == nullptr) fail("missing field " + quoted_key(key));
  return value;
}

std::optional<std::string> RecordReader::text_of(const json::value& value) {
  if (const auto* text = value.if_string()) return std::string(*text);
  wrong_type(value, "a string");
  return std::nullopt;
}

std::optional<std::uint32_t> RecordReader::u32_of(const json::value& value) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (value.is_uint64() && value.get_uint64() <= max) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0 && value.get_int64() <= max) {
    return static_cast<std::uint32_t>(value.get_int64());
  }
  if (value.is_int64() || value.is_uint64()) {
    fail("invalid value: " + describe_json(value) + ", expected u32");
  } else {
    wrong_type(value, "u32");
  }
  return std::nullopt;
}

std::string RecordReader::text(std::string_view key) {
  const json::value* value = need(key);
  return value ? text_of(*value).value_or("") : "";
}

std::optional<std::string> RecordReader::optional_text(std::string_view key) {
  const json::value* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return text_of(*value);
}

double RecordReader::number(std::string_view key) {
  const json::value* value = need(key);
  if (value == nullptr) return 0;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  wrong_type(*value, "f64");
  return 0;
}

std::uint32_t RecordReader::u32(std::string_view key) {
  const json::value* value = need(key);
  return value ? u32_of(*value).value_or(0) : 0;
}

std::optional<std::uint32_t> RecordReader::optional_u32(std::string_view key) {
  const json::value* value = find(key);
  if (value == nullptr) return std::nullopt;
  return u32_of(*value);
}

std::optional<bool> RecordReader::optional_bool(std::string_view key) {
  const json::value* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_bool()) return value->get_bool();
  wrong_type(*value, "a boolean");
  return std::nullopt;
}

}  // namespace ra
