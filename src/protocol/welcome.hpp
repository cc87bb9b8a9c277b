#pragma once

#include <boost/json/fwd.hpp>

#include "protocol/records.hpp"
#include "util/result.hpp"

namespace ra {

// The strict reading of serve sessions: "version" required, the rest optional, unsigned
// fields only as JSON integers that fit 32 bits. The value must be a welcome object.
Result<Welcome> read_welcome(const boost::json::value& value);

// The reading of room sessions, which never fails: "session" when it is text, else "?";
// "fps" and "quality" when they are non-negative integers (low 32 bits), else 0.
Welcome read_welcome_lenient(const boost::json::value& value);

}  // namespace ra
