#include "protocol/input_batch.hpp"

#include <array>
#include <optional>

#include "protocol/json_read.hpp"
#include "util/overloaded.hpp"

namespace ra {
namespace {

namespace json = boost::json;

// The down flag: a boolean, or any JSON integer with zero meaning up.
std::optional<bool> down_flag(RecordReader& reader, const json::value& value) {
  if (value.is_bool()) return value.get_bool();
  if (value.is_int64()) return value.get_int64() != 0;
  if (value.is_uint64()) return value.get_uint64() != 0;
  reader.wrong_type(value, "0, 1, true or false");
  return std::nullopt;
}

template <class Enum, std::size_t N>
Enum read_name(RecordReader& reader, const json::value* value,
               const std::array<std::string_view, N>& names) {
  if (value == nullptr) return Enum{};
  const auto* text = value->if_string();
  if (text == nullptr) {
    reader.wrong_type(*value, "a string");
    return Enum{};
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (*text == names[i]) return static_cast<Enum>(i);
  }
  reader.fail("unknown variant `" + std::string(*text) + "`");
  return Enum{};
}

constexpr std::array<std::string_view, 3> button_names = {"left", "middle", "right"};
constexpr std::array<std::string_view, 2> clipboard_kind_names = {"text", "image"};

InputEvent::ClipboardData read_clipboard_data(RecordReader& reader) {
  InputEvent::ClipboardData data;
  if (const auto* kind = reader.find("kind"); kind && !kind->is_null()) {
    data.kind = read_name<ClipboardKind>(reader, kind, clipboard_kind_names);
  }
  data.s = reader.optional_text("s");
  data.data = reader.optional_text("data");
  data.mime = reader.optional_text("mime");
  return data;
}

std::optional<InputEvent> read_event(const json::value& value) {
  RecordReader reader(value);
  const std::string t = reader.text("t");
  std::optional<InputEvent::Variant> event;
  if (!reader.ok()) return std::nullopt;
  if (t == "move") {
    const double x = reader.number("x");
    event = InputEvent::Move{x, reader.number("y")};
  } else if (t == "move_rel") {
    const double dx = reader.number("dx");
    event = InputEvent::MoveRel{dx, reader.number("dy")};
  } else if (t == "button") {
    InputEvent::Button button;
    button.b = read_name<MouseButton>(reader, reader.need("b"), button_names);
    if (const auto* d = reader.need("d")) button.d = down_flag(reader, *d).value_or(false);
    event = button;
  } else if (t == "wheel") {
    const double dy = reader.number("dy");
    event = InputEvent::Wheel{dy, reader.number("dx")};
  } else if (t == "key") {
    InputEvent::Key key;
    key.k = reader.text("k");
    if (const auto* d = reader.find("d"); d && !d->is_null()) key.d = down_flag(reader, *d);
    event = key;
  } else if (t == "type") {
    event = InputEvent::Type{reader.text("s")};
  } else if (t == "release") {
    event = InputEvent::Release{};
  } else if (t == "clipboard_get") {
    event = InputEvent::ClipboardGet{};
  } else if (t == "clipboard_set") {
    event = InputEvent::ClipboardSet{read_clipboard_data(reader)};
  } else if (t == "paste") {
    event = InputEvent::Paste{read_clipboard_data(reader)};
  } else {
    return std::nullopt;
  }
  if (!reader.ok()) return std::nullopt;
  return InputEvent{std::move(*event)};
}

std::optional<Envelope> read_envelope(std::string_view bytes) {
  auto value = parse_json(bytes);
  if (!value) return std::nullopt;
  RecordReader reader(*value);
  Envelope envelope;
  envelope.type = reader.text("type");
  if (const auto* events = reader.find("events")) {
    const auto* items = events->if_array();
    if (items == nullptr) return std::nullopt;
    envelope.events.reserve(items->size());
    for (const auto& item : *items) {
      auto event = read_event(item);
      if (!event) return std::nullopt;
      envelope.events.push_back(std::move(*event));
    }
  }
  if (!reader.ok()) return std::nullopt;
  return envelope;
}

void add_clipboard_fields(Json& out, const InputEvent::ClipboardData& data) {
  out.set("kind", clipboard_kind_names[static_cast<std::size_t>(data.kind)]);
  if (data.s) out.set("s", *data.s);
  if (data.data) out.set("data", *data.data);
  if (data.mime) out.set("mime", *data.mime);
}

}  // namespace

std::string_view error_text(InputBatchError error) {
  switch (error) {
    case InputBatchError::NotJson:
      return "input message is not JSON";
    case InputBatchError::TooLarge:
      return "input message is larger than 64 KiB";
    case InputBatchError::TooManyEvents:
      return "input batch has more than 300 events";
    case InputBatchError::NotInputBatch:
      return "message is not an input batch";
  }
  return "input batch error";
}

InputBatch parse_input_batch(std::string_view bytes) {
  if (bytes.size() > max_input_batch_bytes) return InputBatchError::TooLarge;
  auto envelope = read_envelope(bytes);
  if (!envelope) return InputBatchError::NotJson;
  if (envelope->type != "input") return InputBatchError::NotInputBatch;
  if (envelope->events.size() > max_input_batch_events) return InputBatchError::TooManyEvents;
  return std::move(envelope->events);
}

Json input_event_json(const InputEvent& event) {
  return std::visit(Overloaded{
                        [](const InputEvent::Move& e) {
                          return Json::record({{"t", "move"}, {"x", e.x}, {"y", e.y}});
                        },
                        [](const InputEvent::MoveRel& e) {
                          return Json::record({{"t", "move_rel"}, {"dx", e.dx}, {"dy", e.dy}});
                        },
                        [](const InputEvent::Button& e) {
                          return Json::record({{"t", "button"},
                                               {"b", button_names[static_cast<std::size_t>(e.b)]},
                                               {"d", e.d ? 1 : 0}});
                        },
                        [](const InputEvent::Wheel& e) {
                          return Json::record({{"t", "wheel"}, {"dy", e.dy}, {"dx", e.dx}});
                        },
                        [](const InputEvent::Key& e) {
                          Json out = Json::record({{"t", "key"}, {"k", e.k}});
                          if (e.d) out.set("d", *e.d);
                          return out;
                        },
                        [](const InputEvent::Type& e) {
                          return Json::record({{"t", "type"}, {"s", e.s}});
                        },
                        [](const InputEvent::Release&) {
                          return Json::record({{"t", "release"}});
                        },
                        [](const InputEvent::ClipboardGet&) {
                          return Json::record({{"t", "clipboard_get"}});
                        },
                        [](const InputEvent::ClipboardSet& e) {
                          Json out = Json::record({{"t", "clipboard_set"}});
                          add_clipboard_fields(out, e);
                          return out;
                        },
                        [](const InputEvent::Paste& e) {
                          Json out = Json::record({{"t", "paste"}});
                          add_clipboard_fields(out, e);
                          return out;
                        },
                    },
                    event.value);
}

}  // namespace ra
