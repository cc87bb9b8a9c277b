#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ra {

// The reply body as a JSON object; not_object is the failure for JSON of any other kind.
Result<boost::json::object> reply_object(std::string_view body, std::string_view not_object);

// Nothing when "ok" is true; otherwise why the switch refused, in its own words when it
// gave any ("error": {"code": ...} or "error": "..."), else fallback.
std::optional<std::string> refusal(const boost::json::object& reply, std::string_view fallback);

}  // namespace ra
