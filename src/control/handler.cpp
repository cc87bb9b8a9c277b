/*
 * Turns one viewer input message into clipboard and injector calls and gathers the replies.
 * handle_input_message parses the bytes, then walks the events in order: clipboard events go
 * through read_clipboard and write_clipboard, the rest to the injector. A paste joins both, since
 * it fills the clipboard, waits, then presses keys. Nothing is kept between calls; held keys live
 * in the injector.
 */
#include "control/handler.hpp"

#include <optional>
#include <thread>

#include "protocol/input_batch.hpp"
#include "protocol/messages.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view image_text = "image clipboard is not available in this build";

// Time for the target application to see the new clipboard before the paste keys.
constexpr std::chrono::milliseconds paste_delay = 60ms;

// A message that parses as something other than an input batch gets no reply; the other errors
// answer the viewer.
std::optional<Json> error_for_batch(InputBatchError error) {
  switch (error) {
    case InputBatchError::NotJson:
      return error_reply("internal", "malformed input batch");
    case InputBatchError::TooLarge:
    case InputBatchError::TooManyEvents:
      return error_reply("too_large", "input batch rejected");
    case InputBatchError::NotInputBatch:
      break;
  }
  return std::nullopt;
}

Json read_clipboard(ClipboardAccess& clipboard) {
  ClipboardText got = clipboard.get_text();
  if (auto* error = std::get_if<ClipboardError>(&got)) {
    return clipboard_reply("error", reading_text(*error));
  }
  const std::string& text = std::get<std::string>(got);
  // A text of exactly max_clipboard_bytes still goes out; one byte more is answered with an error
  // instead of a cut-off text.
  if (text.size() > max_clipboard_bytes) {
    return clipboard_reply("error", reading_text(ClipboardError::TooLarge));
  }
  return clipboard_reply("text", text);
}

// Places the event's text on the clipboard; the error reply when that failed.
std::optional<Json> write_clipboard(ClipboardAccess& clipboard,
                                    const InputEvent::ClipboardData& data) {
  if (data.kind == ClipboardKind::Image) return error_reply("unsupported", image_text);
  if (!data.s) return error_reply("unsupported", "clipboard text is missing");
  if (data.s->size() > max_clipboard_bytes) {
    return error_reply("too_large", writing_text(ClipboardError::TooLarge));
  }
  if (auto error = clipboard.set_text(*data.s)) {
    return error_reply(error_code(*error), writing_text(*error));
  }
  return std::nullopt;
}

// Sends Ctrl+V as four separate events, with the modifier down first and up last so that the
// target sees the combination. The closing release_all covers whatever else the injector holds,
// not only these two keys.
void paste_keys(InputTarget& injector) {
  for (auto [key, down] : {std::pair{"Control_L", true}, std::pair{"v", true},
                           std::pair{"v", false}, std::pair{"Control_L", false}}) {
    injector.apply({InputEvent::Key{key, down}});
  }
  injector.release_all();
}

}  // namespace

void blocking_pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::vector<Json> handle_input_message(std::string_view bytes, ClipboardAccess& clipboard,
                                       InputTarget& injector, const Pause& pause,
                                       bool local_active) {
  std::vector<Json> replies;
  InputBatch batch = parse_input_batch(bytes);
  if (auto* error = std::get_if<InputBatchError>(&batch)) {
    if (auto reply = error_for_batch(*error)) replies.push_back(std::move(*reply));
    return replies;
  }
  // Comes before the first event, so keys held from earlier batches are let go even when this
  // batch is empty.
  if (local_active) injector.release_all();
  for (const InputEvent& event : std::get<std::vector<InputEvent>>(batch)) {
    if (std::holds_alternative<InputEvent::ClipboardGet>(event.value)) {
      replies.push_back(read_clipboard(clipboard));
    } else if (auto* set = std::get_if<InputEvent::ClipboardSet>(&event.value)) {
      if (auto reply = write_clipboard(clipboard, *set)) replies.push_back(std::move(*reply));
    } else if (auto* paste = std::get_if<InputEvent::Paste>(&event.value)) {
      if (auto reply = write_clipboard(clipboard, *paste)) {
        replies.push_back(std::move(*reply));
        // The clipboard still has its former content here, and sending the keys would paste that.
        continue;
      }
      pause(paste_delay);
      // While the local person is active a paste still sets the clipboard, but no keys are
      // pressed.
      if (!local_active) paste_keys(injector);
    } else if (std::holds_alternative<InputEvent::Release>(event.value) || !local_active) {
      injector.apply(event);
    }
  }
  return replies;
}

}  // namespace ra
