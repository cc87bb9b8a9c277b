#include "protocol/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/overloaded.hpp"

namespace ra {
namespace {

Json make_object(std::initializer_list<Json::Member> members, bool ordered) {
  Json result{Json::Object{{}, ordered}};
  for (const auto& [key, value] : members) result.set(key, value);
  return result;
}

}  // namespace

Json Json::object(std::initializer_list<Member> members) {
  return make_object(members, false);
}

Json Json::record(std::initializer_list<Member> members) {
  return make_object(members, true);
}

Json Json::array(std::initializer_list<Json> items) {
  return Json{Array(items)};
}

Json& Json::set(std::string key, Json value) {
  auto& object = std::get<Object>(value_);
  for (auto& member : object.members) {
    if (member.first == key) {
      member.second = std::move(value);
      return *this;
    }
  }
  object.members.emplace_back(std::move(key), std::move(value));
  return *this;
}

Json& Json::push(Json item) {
  std::get<Array>(value_).push_back(std::move(item));
  return *this;
}

bool Json::operator==(const Json& other) const {
  return dump() == other.dump();
}

std::string Json::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

void Json::dump_to(std::string& out) const {
  std::visit(Overloaded{
                 [&](std::nullptr_t) { out += "null"; },
                 [&](bool value) { out += value ? "true" : "false"; },
                 [&](std::int64_t value) { out += std::to_string(value); },
                 [&](std::uint64_t value) { out += std::to_string(value); },
                 [&](double value) { write_json_number(out, value); },
                 [&](const std::string& text) { write_json_string(out, text); },
                 [&](const Array& items) {
                   out += '[';
                   for (std::size_t i = 0; i < items.size(); ++i) {
                     if (i > 0) out += ',';
                     items[i].dump_to(out);
                   }
                   out += ']';
                 },
                 [&](const Object& object) {
                   std::vector<const Member*> order;
                   order.reserve(object.members.size());
                   for (const auto& member : object.members) order.push_back(&member);
                   if (!object.ordered) {
                     // std::string compares as unsigned bytes, which is the order we promise.
                     std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) {
                       return a->first < b->first;
                     });
                   }
                   out += '{';
                   for (std::size_t i = 0; i < order.size(); ++i) {
                     if (i > 0) out += ',';
                     write_json_string(out, order[i]->first);
                     out += ':';
                     order[i]->second.dump_to(out);
                   }
                   out += '}';
                 },
             },
             value_);
}

void write_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += digits[byte >> 4];
          out += digits[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace ra
