/*
 * Asks the source at most once per recheck_interval and judges activity from the remembered
 * answer.
 */
#include "inject/gate.hpp"

namespace ra {

bool LocalInputGate::is_local_active(Instant now) {
  if (!asked_at_ || now - *asked_at_ >= recheck_interval) {
    asked_at_ = now;
    last_input_ = source_.last_local_input();
  }
  return last_input_ && now - *last_input_ < active_window;
}

}  // namespace ra
