#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ra {

// A JSON value built by the agent for writing. Generic objects are written with their
// keys in ascending byte order; records keep the order their members were added in.
class Json {
 public:
  using Member = std::pair<std::string, Json>;
  using Array = std::vector<Json>;
  struct Object {
    std::vector<Member> members;
    bool ordered = false;  // a record: members stay in declared order
  };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Json(T value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Json(T value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(double value) : value_(value) {}
  Json(const char* text) : value_(std::string(text)) {}
  Json(std::string_view text) : value_(std::string(text)) {}
  Json(std::string text) : value_(std::move(text)) {}
  Json(Array items) : value_(std::move(items)) {}
  Json(Object object) : value_(std::move(object)) {}

  // A generic object; a repeated key keeps its last value.
  static Json object(std::initializer_list<Member> members = {});
  // A record whose members are written in the order given.
  static Json record(std::initializer_list<Member> members = {});
  static Json array(std::initializer_list<Json> items = {});

  // Adds or replaces a member of an object (appended last in a record).
  Json& set(std::string key, Json value);
  // Appends to an array.
  Json& push(Json item);

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool operator==(const Json& other) const;

  // Compact canonical text.
  std::string dump() const;
  void dump_to(std::string& out) const;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      value_;
};

// Shortest round-trip form, always with a fraction or an exponent ("1.0", "12.5");
// "null" when not finite.
void write_json_number(std::string& out, double value);

// A JSON string literal with the escapes JSON requires.
void write_json_string(std::string& out, std::string_view text);

}  // namespace ra
