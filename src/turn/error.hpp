#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace ra::turn {

// The relay client's one error type; its text is what log lines quote.
struct TurnError {
  enum class Kind { Io, Protocol, Rejected, NoAnswer };
  Kind kind;
  std::string text;        // I/O and protocol errors
  std::uint16_t code = 0;  // rejected requests: the server's ERROR-CODE

  static TurnError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static TurnError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static TurnError rejected(std::uint16_t code) { return {Kind::Rejected, {}, code}; }
  static TurnError no_answer() { return {Kind::NoAnswer, {}}; }

  bool is_rejected(std::uint16_t c) const { return kind == Kind::Rejected && code == c; }
};

// "I/O: ...", "protocol: ...", "server rejected the request (438)", "server did not answer".
std::string to_string(const TurnError& error);

// A value or a TurnError.
template <class T>
class [[nodiscard]] TurnResult {
 public:
  TurnResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  TurnResult(TurnError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const TurnError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, TurnError> state_;
};

template <>
class [[nodiscard]] TurnResult<void> {
 public:
  TurnResult() = default;
  TurnResult(TurnError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const TurnError& error() const { return error_; }

 private:
  TurnError error_{};
  bool failed_ = false;
};

using TurnStatus = TurnResult<void>;

}  // namespace ra::turn
