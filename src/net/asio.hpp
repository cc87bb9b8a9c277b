#pragma once

// The runtime every network mode runs on: one io_context driven by the main thread,
// sessions as C++20 coroutines. Include this instead of the Asio headers directly.

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace ra::net {

namespace asio = boost::asio;
using boost::system::error_code;

using executor = asio::any_io_executor;
template <class T>
using awaitable = asio::awaitable<T>;

// Failures are values: every awaited operation hands back its error_code.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <class... Args>
using channel = asio::experimental::channel<void(error_code, Args...)>;
template <class... Args>
using concurrent_channel = asio::experimental::concurrent_channel<void(error_code, Args...)>;

}  // namespace ra::net
