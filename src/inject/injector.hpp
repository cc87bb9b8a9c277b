#pragma once

#include <optional>
#include <span>
#include <vector>

#include "inject/actions.hpp"
#include "inject/input_record.hpp"
#include "inject/keys.hpp"
#include "protocol/records.hpp"

namespace ra {

// Where input records go: the operating system's input queue, or a recorder in tests.
// One call delivers the records in order as one block.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void send(std::span<const InputRecord> records) = 0;
};

// What the input-batch handler needs from the injector.
class InputTarget {
 public:
  virtual ~InputTarget() = default;
  virtual void apply(const InputEvent& event) = 0;
  virtual void release_all() = 0;
};

// Applies viewer events and remembers the keys and buttons it holds down, so that
// release_all can let go of exactly those and nothing stays stuck.
class Injector : public InputTarget {
 public:
  explicit Injector(InputSink& sink) : sink_(sink) {}

  void apply(const InputEvent& event) override;
  void release_all() override;

  // From now on absolute moves land inside this area's monitor.
  void point_at(const PointerArea& area) { pointer_ = area; }

  // The steps an event becomes, updating the held lists; nothing is sent.
  std::vector<InputAction> actions_for(const InputEvent& event);
  std::vector<InputAction> release_actions();

  const std::vector<KeySpec>& held_keys() const { return held_keys_; }
  const std::vector<MouseButton>& held_buttons() const { return held_buttons_; }

 private:
  void key_actions(const InputEvent::Key& event, std::vector<InputAction>& out);
  bool holds(const KeySpec& key) const;
  void forget(const KeySpec& key);
  void deliver(const std::vector<InputAction>& actions);

  InputSink& sink_;
  std::vector<KeySpec> held_keys_;  // in the order pressed
  std::vector<MouseButton> held_buttons_;
  std::optional<PointerArea> pointer_;
};

// Records are handed over whenever this many are pending, so a long burst does not
// build one huge call while a single event stays one call.
inline constexpr std::size_t records_per_call = 64;

}  // namespace ra
