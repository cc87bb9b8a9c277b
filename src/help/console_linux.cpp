#include "help/console.hpp"

namespace ra {

bool console_alone() {
  return false;
}

}  // namespace ra
