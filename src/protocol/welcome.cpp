/*
 * Reads the viewer's welcome in a strict and a lenient way that share the reading of the extension
 * names. The strict way sends the typed members through RecordReader and returns its first
 * failure; the lenient way looks members up itself and falls back to defaults. The lenient result
 * keeps version 0 and clipboard false even when the message carries other values.
 */
#include "protocol/welcome.hpp"

#include "protocol/json_read.hpp"

namespace ra {
namespace {

// Missing, negative and non-integer values give 0, and so does 4294967296, whose low 32 bits are
// all zero.
std::uint32_t low_bits(const boost::json::value* value) {
  if (value == nullptr) return 0;
  if (value->is_uint64()) return static_cast<std::uint32_t>(value->get_uint64());
  if (value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint32_t>(value->get_int64());
  }
  return 0;
}

// The names in "extensions" when it is an array; anything else there is left out, as unknown
// members are.
std::vector<std::string> extension_names(const boost::json::object& welcome) {
  std::vector<std::string> names;
  const auto* list = welcome.if_contains("extensions");
  if (list == nullptr || !list->is_array()) return names;
  for (const auto& name : list->get_array()) {
    if (name.is_string()) names.emplace_back(name.get_string());
  }
  return names;
}

}  // namespace

Result<Welcome> read_welcome(const boost::json::value& value) {
  RecordReader reader(value);
  Welcome welcome;
  // need() records a missing "type" itself, so the body handles only one that is present but
  // different.
  if (const auto* type = reader.need("type"); type && *type != "welcome") {
    reader.fail("invalid value: " + describe_json(*type) + ", expected \"welcome\"");
  }
  welcome.version = reader.u32("version");
  welcome.session = reader.optional_text("session").value_or("");
  welcome.fps = reader.optional_u32("fps").value_or(0);
  welcome.quality = reader.optional_u32("quality").value_or(0);
  welcome.clipboard = reader.optional_bool("clipboard").value_or(false);
  if (!reader.ok()) return fail(reader.error());
  // get_object() requires an object, so this must stay behind the ok() check.
  welcome.extensions = extension_names(value.get_object());
  return welcome;
}

Welcome read_welcome_lenient(const boost::json::value& value) {
  Welcome welcome;
  welcome.session = "?";
  const auto* object = value.if_object();
  if (object == nullptr) return welcome;
  if (const auto* session = object->if_contains("session"); session && session->is_string()) {
    welcome.session = std::string(session->get_string());
  }
  welcome.fps = low_bits(object->if_contains("fps"));
  welcome.quality = low_bits(object->if_contains("quality"));
  welcome.extensions = extension_names(*object);
  return welcome;
}

}  // namespace ra
