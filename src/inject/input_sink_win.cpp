#include <windows.h>

#include <memory>
#include <vector>

#include "inject/system.hpp"

namespace ra {
namespace {

INPUT to_input(const InputRecord& record) {
  INPUT input{};
  if (record.kind == InputRecord::Kind::Mouse) {
    input.type = INPUT_MOUSE;
    input.mi.dx = record.dx;
    input.mi.dy = record.dy;
    input.mi.mouseData = static_cast<DWORD>(record.mouse_data);
    input.mi.dwFlags = record.flags;
  } else {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = record.vk;
    input.ki.wScan = record.scan;
    input.ki.dwFlags = record.flags;
  }
  return input;
}

// Hands the records to the desktop's input queue as they are; whether Windows took them
// all is not something the viewer could act on.
class SendInputSink final : public InputSink {
 public:
  void send(std::span<const InputRecord> records) override {
    inputs_.clear();
    for (const auto& record : records) inputs_.push_back(to_input(record));
    if (!inputs_.empty())
      SendInput(static_cast<UINT>(inputs_.size()), inputs_.data(), sizeof(INPUT));
  }

 private:
  std::vector<INPUT> inputs_;
};

}  // namespace

Result<std::unique_ptr<InputSink>> open_input_sink() {
  return std::unique_ptr<InputSink>(std::make_unique<SendInputSink>());
}

}  // namespace ra
