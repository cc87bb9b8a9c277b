/*
 * Appends both kinds of call to one list, preserving their order.
 */
#include "control/input_target_fake.hpp"

namespace ra {

void FakeInputTarget::apply(const InputEvent& event) {
  calls.push_back({event});
}

void FakeInputTarget::release_all() {
  calls.push_back({});
}

}  // namespace ra
