#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ra {

// The records of the desktop contract between the agent and the viewer.

struct AgentInfo {
  std::string id;  // 16 lower-case hex digits
  std::string name;
  std::string os;
  std::string arch;
  bool operator==(const AgentInfo&) const = default;
};

struct Screen {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  double scale = 1.0;
  std::uint32_t dpi = 96;
  std::uint32_t monitor = 0;
  bool operator==(const Screen&) const = default;
};

struct Hello {
  std::string type = "hello";
  std::uint32_t version = 1;
  AgentInfo agent;
  Screen screen;
  std::vector<std::string> caps = {"jpeg", "input", "clipboard"};
  std::uint32_t fps = 15;
  bool operator==(const Hello&) const = default;
};

// One monitor of the desktop, as the viewer is told of it.
struct MonitorInfo {
  std::uint32_t index = 0;  // 0 is the primary monitor; the others follow in the system's order
  std::int32_t x = 0;       // position of the top-left corner on the desktop, desktop pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  std::optional<std::string> name;  // where the system gives one
  bool operator==(const MonitorInfo&) const = default;
};

// A requested fps or quality of 0 means "use the default".
struct Welcome {
  std::uint32_t version = 0;
  std::string session;
  std::uint32_t fps = 0;
  std::uint32_t quality = 0;
  bool clipboard = false;
  // The extensions of the contract the viewer speaks ("monitors", "control"); the agent sends
  // their messages to such a viewer alone.
  std::vector<std::string> extensions;
  bool operator==(const Welcome&) const = default;
};

enum class MouseButton : std::uint8_t { Left = 0, Middle = 1, Right = 2 };
enum class ClipboardKind : std::uint8_t { Text = 0, Image = 1 };

// One viewer input event; the JSON key "t" selects the variant.
struct InputEvent {
  // Position on the primary screen, 0 to 1 from the top-left corner.
  struct Move {
    double x = 0;
    double y = 0;
    bool operator==(const Move&) const = default;
  };
  // Relative motion in pixels.
  struct MoveRel {
    double dx = 0;
    double dy = 0;
    bool operator==(const MoveRel&) const = default;
  };
  struct Button {
    MouseButton b = MouseButton::Left;
    bool d = false;
    bool operator==(const Button&) const = default;
  };
  // Notches; vertical first, as on the wire.
  struct Wheel {
    double dy = 0;
    double dx = 0;
    bool operator==(const Wheel&) const = default;
  };
  // A key combination; no down flag means press and release.
  struct Key {
    std::string k;
    std::optional<bool> d;
    bool operator==(const Key&) const = default;
  };
  struct Type {
    std::string s;
    bool operator==(const Type&) const = default;
  };
  struct Release {
    bool operator==(const Release&) const = default;
  };
  struct ClipboardGet {
    bool operator==(const ClipboardGet&) const = default;
  };
  // Shared by "clipboard_set" and "paste"; the text to place is `s`.
  struct ClipboardData {
    ClipboardKind kind = ClipboardKind::Text;
    std::optional<std::string> s;
    std::optional<std::string> data;
    std::optional<std::string> mime;
    bool operator==(const ClipboardData&) const = default;
  };
  struct ClipboardSet : ClipboardData {
    bool operator==(const ClipboardSet&) const = default;
  };
  struct Paste : ClipboardData {
    bool operator==(const Paste&) const = default;
  };

  using Variant = std::variant<Move, MoveRel, Button, Wheel, Key, Type, Release, ClipboardGet,
                               ClipboardSet, Paste>;
  Variant value;

  bool operator==(const InputEvent&) const = default;
};

// One input batch.
struct Envelope {
  std::string type;
  std::vector<InputEvent> events;
  bool operator==(const Envelope&) const = default;
};

enum class InputBatchError { NotJson, TooLarge, TooManyEvents, NotInputBatch };

// "input message is not JSON", "input message is larger than 64 KiB", ...
std::string_view error_text(InputBatchError error);

// One ICE candidate as the room signalling carries it.
struct CandidateInfo {
  std::string candidate;
  std::optional<std::string> username_fragment;
  bool operator==(const CandidateInfo&) const = default;
};

}  // namespace ra
