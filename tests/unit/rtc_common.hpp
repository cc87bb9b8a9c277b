#pragma once

// Small helpers the rtc tests share.

#include <variant>
#include <vector>

#include "rtc/stack.hpp"

namespace ra::rtc {

inline Endpoint ep(const char* ip, std::uint16_t port) {
  return {*Address::parse(ip), port};
}

// The events of one kind, in order.
template <class T>
std::vector<T> of_type(const std::vector<Event>& events) {
  std::vector<T> out;
  for (const Event& e : events) {
    if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
  }
  return out;
}

}  // namespace ra::rtc
