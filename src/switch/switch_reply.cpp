/*
 * Unpacks the switch's JSON replies: reply_object yields the object, and refusal then tells
 * whether that object grants the request.
 */
#include "switch/switch_reply.hpp"

#include <boost/json/parse.hpp>

#include "protocol/json_read.hpp"

namespace ra {

Result<boost::json::object> reply_object(std::string_view body, std::string_view not_object) {
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(body, ec);
  if (ec) return fail("the switch did not answer with JSON");
  if (!value.is_object()) return fail(std::string(not_object));
  return std::move(value.as_object());
}

std::optional<std::string> refusal(const boost::json::object& reply, std::string_view fallback) {
  const boost::json::value* ok = reply.if_contains("ok");
  // Only a boolean true counts as success; a missing "ok", or one of another type such as "true"
  // in quotes, is a refusal.
  if (ok && ok->is_bool() && ok->get_bool()) return std::nullopt;
  const boost::json::value* error = reply.if_contains("error");
  if (error && error->is_object()) {
    if (auto code = string_member(error->get_object(), "code")) return code;
  }
  if (error && error->is_string()) return std::string(error->get_string());
  return std::string(fallback);
}

}  // namespace ra
