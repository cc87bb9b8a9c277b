#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ra::rtc {

// An IPv4 or IPv6 address kept as bytes, so the stack needs no socket headers.
class Address {
 public:
  Address() = default;
  static Address v4(const std::array<std::uint8_t, 4>& bytes);
  static Address v6(const std::array<std::uint8_t, 16>& bytes);
  static std::optional<Address> parse(std::string_view text);

  bool is_v4() const { return v4_; }
  // The 4 (IPv4) or 16 (IPv6) significant bytes.
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return v4_ ? 4 : 16; }

  bool is_unspecified() const;
  bool is_multicast() const;
  bool is_broadcast() const;
  bool is_link_local() const;
  std::string to_string() const;

  auto operator<=>(const Address&) const = default;

 private:
  bool v4_ = true;
  std::array<std::uint8_t, 16> bytes_{};
};

struct Endpoint {
  Address address;
  std::uint16_t port = 0;

  // "1.2.3.4:5" or "[::1]:5".
  std::string to_string() const;
  auto operator<=>(const Endpoint&) const = default;
};

}  // namespace ra::rtc
