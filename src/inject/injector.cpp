/*
 * Turns viewer events into input steps, tracks which keys and buttons they leave down, and sends
 * the resulting records to the sink. An event passes through actions_for, which updates the held
 * lists, and then deliver, which translates and groups the steps. Releasing takes the same route,
 * with steps made from the held lists.
 */
#include "inject/injector.hpp"

#include <algorithm>

namespace ra {

bool Injector::holds(const KeySpec& key) const {
  return std::find(held_keys_.begin(), held_keys_.end(), key) != held_keys_.end();
}

void Injector::forget(const KeySpec& key) {
  held_keys_.erase(std::remove(held_keys_.begin(), held_keys_.end(), key), held_keys_.end());
}

void Injector::key_actions(const InputEvent::Key& event, std::vector<InputAction>& out) {
  // A combination that cannot be parsed is dropped without touching the held lists.
  auto combo = parse_key_combo(event.k);
  if (!combo) return;
  const KeySpec key = combo->key_spec;
  std::vector<KeySpec> modifiers;
  for (Modifier m : combo->modifiers) modifiers.push_back(modifier_key(m));

  if (!event.d.has_value()) {
    // A tap leaves the held lists as they were: a key already held is left alone, and
    // only the modifiers pressed here are released again.
    if (holds(key)) return;
    // With Ctrl already held, a tap of Ctrl+Shift+A gives Shift down, A down, A up, Shift up, and
    // Ctrl stays down.
    std::vector<KeySpec> pressed;
    for (const KeySpec& m : modifiers) {
      if (holds(m)) continue;
      pressed.push_back(m);
      out.push_back(KeyDown{m});
    }
    out.push_back(KeyDown{key});
    out.push_back(KeyUp{key});
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) out.push_back(KeyUp{*it});
    return;
  }
  if (*event.d) {
    for (const KeySpec& m : modifiers) {
      if (holds(m)) continue;
      held_keys_.push_back(m);
      out.push_back(KeyDown{m});
    }
    // Modifiers were added first, so walking the list backwards releases the key before them. The
    // check keeps a repeated down from adding a second entry.
    if (!holds(key)) held_keys_.push_back(key);
    out.push_back(KeyDown{key});  // a repeated down repeats the key
    return;
  }
  // An up for a key not held here sends nothing.
  if (holds(key)) {
    forget(key);
    out.push_back(KeyUp{key});
  }
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (!holds(*it)) continue;
    forget(*it);
    out.push_back(KeyUp{*it});
  }
}

std::vector<InputAction> Injector::actions_for(const InputEvent& event) {
  std::vector<InputAction> out;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InputEvent::Move>) {
          out.push_back(AbsoluteMove{e.x, e.y});
        } else if constexpr (std::is_same_v<E, InputEvent::MoveRel>) {
          out.push_back(RelativeMove{e.dx, e.dy});
        } else if constexpr (std::is_same_v<E, InputEvent::Button>) {
          if (e.d) {
            // The list keeps one entry per button, yet the action below is sent for repeated downs
            // and unmatched ups too.
            if (std::find(held_buttons_.begin(), held_buttons_.end(), e.b) == held_buttons_.end()) {
              held_buttons_.push_back(e.b);
            }
          } else {
            held_buttons_.erase(std::remove(held_buttons_.begin(), held_buttons_.end(), e.b),
                                held_buttons_.end());
          }
          out.push_back(ButtonAction{e.b, e.d});
        } else if constexpr (std::is_same_v<E, InputEvent::Wheel>) {
          if (e.dy != 0 || e.dx != 0) out.push_back(WheelAction{e.dy, e.dx});
        } else if constexpr (std::is_same_v<E, InputEvent::Key>) {
          key_actions(e, out);
        } else if constexpr (std::is_same_v<E, InputEvent::Type>) {
          out.push_back(TextAction{e.s});
        } else if constexpr (std::is_same_v<E, InputEvent::Release>) {
          out = release_actions();
        }
        // Clipboard events are the batch handler's business.
      },
      event.value);
  return out;
}

// Empties the held lists at once, so the caller must deliver the returned steps or those keys and
// buttons stay down with no record of them.
std::vector<InputAction> Injector::release_actions() {
  std::vector<InputAction> out;
  for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) out.push_back(KeyUp{*it});
  for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it) {
    out.push_back(ButtonAction{*it, false});
  }
  held_keys_.clear();
  held_buttons_.clear();
  return out;
}

void Injector::deliver(const std::vector<InputAction>& actions) {
  std::vector<InputRecord> pending;
  for (const InputAction& action : actions) {
    append_records(action, pending, pointer_);
    // Checked only after a whole action, so an action is never split and a block may exceed the
    // limit: a text of 100 basic-plane characters goes out as one block of 200 records.
    if (pending.size() >= records_per_call) {
      sink_.send(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) sink_.send(pending);
}

void Injector::apply(const InputEvent& event) {
  deliver(actions_for(event));
}

void Injector::release_all() {
  deliver(release_actions());
}

}  // namespace ra
