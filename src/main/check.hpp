#pragma once

#include <string>

#include "protocol/hello.hpp"
#include "util/result.hpp"

namespace ra {

// Prints the hello, a picture header and the sample input batch in canonical form.
Status run_check();

// The three lines run_check prints, for the given build target.
Result<std::string> check_output(const BuildTarget& target);

}  // namespace ra
