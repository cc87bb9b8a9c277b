#pragma once

#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json.hpp"
#include "protocol/records.hpp"

namespace ra {

inline constexpr std::size_t max_input_batch_bytes = 65536;
inline constexpr std::size_t max_input_batch_events = 300;

using InputBatch = std::variant<std::vector<InputEvent>, InputBatchError>;

// Reads one viewer input batch; the events keep the batch order.
InputBatch parse_input_batch(std::string_view bytes);

// The event written back: "t" first, then the variant's fields in declared order.
Json input_event_json(const InputEvent& event);

}  // namespace ra
