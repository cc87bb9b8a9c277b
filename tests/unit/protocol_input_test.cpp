/*
 * Checks how an input message in JSON becomes a list of InputEvent values, and how events are
 * written back. The tests go through parse_input_batch, which yields either the events or one
 * InputBatchError, and small helpers unpack one side or the other. A batch is read as a whole: one
 * bad event rejects it. The limit tests also fix which error wins when several apply: size comes
 * before syntax, and type before event count.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/input_batch.hpp"

namespace ra {
namespace {

using E = InputEvent;

const std::string sample_batch =
    "{\"type\":\"input\",\"events\":[\n"
    "  {\"t\":\"move\",\"x\":0.5,\"y\":0.25},\n"
    "  {\"t\":\"button\",\"b\":\"left\",\"d\":1},\n"
    "  {\"t\":\"button\",\"b\":\"left\",\"d\":0},\n"
    "  {\"t\":\"type\",\"s\":\"hello\"},\n"
    "  {\"t\":\"key\",\"k\":\"ctrl+v\"}\n"
    "]}";

// For batches that should read. An error is recorded as a failure and gives an empty list, so a
// table loop carries on with its next case.
std::vector<InputEvent> events_of(std::string_view text) {
  auto batch = parse_input_batch(text);
  if (auto* error = std::get_if<InputBatchError>(&batch)) {
    ADD_FAILURE() << text << ": " << error_text(*error);
    return {};
  }
  return std::get<std::vector<InputEvent>>(batch);
}

// The result is nullopt when the batch reads.
std::optional<InputBatchError> error_of(std::string_view text) {
  auto batch = parse_input_batch(text);
  if (auto* error = std::get_if<InputBatchError>(&batch)) return *error;
  return std::nullopt;
}

// The text is pasted in unchanged, so it may be broken on purpose or hold several events separated
// by commas.
std::string batch_of(std::string_view event) {
  return "{\"type\":\"input\",\"events\":[" + std::string(event) + "]}";
}

TEST(InputBatch, SampleBatchReadsFiveEventsInOrder) {
  // The length pins the exact bytes of the sample, whitespace included.
  ASSERT_EQ(sample_batch.size(), 187u);
  const std::vector<InputEvent> expected = {
      {E::Move{0.5, 0.25}},
      {E::Button{MouseButton::Left, true}},
      {E::Button{MouseButton::Left, false}},
      {E::Type{"hello"}},
      {E::Key{"ctrl+v", std::nullopt}},
  };
  EXPECT_EQ(events_of(sample_batch), expected);
}

TEST(InputBatch, EveryVariantReads) {
  struct Case {
    std::string_view event;
    InputEvent expected;
  };
  // A button's d may be a boolean or an integer, and an integer other than 0 means pressed, so 7
  // and -1 both give true. For a key, a null d reads as not given. Wheel holds dy first, which is
  // why dx 1 and dy 0 become Wheel{0, 1}. Unknown members such as extra are ignored, and
  // clipboard_set without a kind is taken as text.
  const Case cases[] = {
      {R"({"t":"move","x":1,"y":0})", {E::Move{1, 0}}},
      {R"({"t":"move_rel","dx":-3.5,"dy":2})", {E::MoveRel{-3.5, 2}}},
      {R"({"t":"button","b":"right","d":true})", {E::Button{MouseButton::Right, true}}},
      {R"({"t":"button","b":"middle","d":7})", {E::Button{MouseButton::Middle, true}}},
      {R"({"t":"button","b":"left","d":-1})", {E::Button{MouseButton::Left, true}}},
      {R"({"t":"button","b":"left","d":false})", {E::Button{MouseButton::Left, false}}},
      {R"({"t":"wheel","dx":1,"dy":0})", {E::Wheel{0, 1}}},
      {R"({"t":"key","k":"a","d":0})", {E::Key{"a", false}}},
      {R"({"t":"key","k":"a","d":null})", {E::Key{"a", std::nullopt}}},
      {R"({"t":"type","s":"h\u00e9"})", {E::Type{"h\xC3\xA9"}}},
      {R"({"t":"release","extra":1})", {E::Release{}}},
      {R"({"t":"clipboard_get"})", {E::ClipboardGet{}}},
      {R"({"t":"clipboard_set","s":"x"})", {E::ClipboardSet{{ClipboardKind::Text, "x", {}, {}}}}},
      {R"({"t":"paste","kind":"image","data":"AA==","mime":"image/png"})",
       {E::Paste{{ClipboardKind::Image, std::nullopt, "AA==", "image/png"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events_of(batch_of(c.event)), std::vector<InputEvent>{c.expected}) << c.event;
  }
}

TEST(InputBatch, UnreadableEventsSpoilTheWholeBatch) {
  // Most of these are well-formed JSON of the wrong shape, yet the answer is still NotJson. A
  // button needs d, while a key does not. A fraction or a string is no substitute for an integer
  // d, and a repeated member is refused even though both values would fit.
  const std::string_view bad_events[] = {
      R"({"t":"button","b":"left","d":0.5})",
      R"({"t":"button","b":"left","d":"1"})",
      R"({"t":"button","b":"left"})",
      R"({"t":"button","b":"side","d":1})",
      R"({"t":"move","x":"0.5","y":0})",
      R"({"t":"move","x":0.5})",
      R"({"t":"scroll"})",
      R"({"x":1})",
      R"({"t":5})",
      R"({"t":"type","s":null})",
      R"({"t":"clipboard_set","kind":"video"})",
      R"({"t":"move","x":1,"x":2,"y":0})",
      R"([])",
  };
  for (auto bad : bad_events) {
    // First, in the middle and last.
    for (const auto& text :
         {batch_of(std::string(bad) + R"(,{"t":"release"})"),
          batch_of(R"({"t":"release"},)" + std::string(bad) + R"(,{"t":"release"})"),
          batch_of(R"({"t":"release"},)" + std::string(bad))}) {
      EXPECT_EQ(error_of(text), InputBatchError::NotJson) << text;
    }
  }
}

TEST(InputBatch, EnvelopeErrors) {
  struct Case {
    std::string text;
    std::optional<InputBatchError> error;
  };
  // A missing events list reads as an empty batch. A missing type is NotJson, but a type that is
  // some other string is NotInputBatch, and the comparison is case-sensitive.
  const Case cases[] = {
      {R"({"type":"input"})", std::nullopt},
      {R"({"type":"input","events":[]})", std::nullopt},
      {"not json", InputBatchError::NotJson},
      {R"({"events":[]})", InputBatchError::NotJson},
      {R"({"type":"input","events":{}})", InputBatchError::NotJson},
      {R"([1,2])", InputBatchError::NotJson},
      {R"({"type":"ping"})", InputBatchError::NotInputBatch},
      {R"({"type":"Input"})", InputBatchError::NotInputBatch},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  EXPECT_TRUE(events_of(R"({"type":"input"})").empty());
}

// Builds a valid batch of exactly the given size. The opening text takes 23 bytes and the closing
// quote and brace take 2, so 65536 needs 65511 filler bytes. The size must be at least 25, since
// the unsigned subtraction would wrap around below that.
std::string batch_of_size(std::size_t size) {
  std::string text = R"({"type":"input","pad":")";
  text.append(size - text.size() - 2, 'x');
  return text + "\"}";
}

TEST(InputBatch, SizeAndCountLimits) {
  // The limit is inclusive: 65536 bytes still read, and one more is too large. The padding sits in
  // an unknown member, which does not disturb the reading.
  EXPECT_EQ(error_of(batch_of_size(65536)), std::nullopt);
  EXPECT_EQ(batch_of_size(65536).size(), 65536u);
  EXPECT_EQ(error_of(batch_of_size(65537)), InputBatchError::TooLarge);
  // Too large wins even when the bytes are not JSON at all.
  EXPECT_EQ(error_of(std::string(65537, '{')), InputBatchError::TooLarge);

  // Each event takes 15 bytes plus a comma, so 301 of them stay under 5000 bytes and run into the
  // count limit, not the size limit.
  auto many = [](int count) {
    std::string events;
    for (int i = 0; i < count; ++i) events += std::string(i ? "," : "") + R"({"t":"release"})";
    return batch_of(events);
  };
  EXPECT_EQ(events_of(many(300)).size(), 300u);
  EXPECT_EQ(error_of(many(301)), InputBatchError::TooManyEvents);
  // The type is checked before the count.
  std::string not_input = many(301);
  // The value of type starts at offset 9, after the nine bytes of {"type":". The new word is also
  // five letters long, so the rest of the text is untouched.
  not_input.replace(9, 5, "other");
  EXPECT_EQ(error_of(not_input), InputBatchError::NotInputBatch);
}

TEST(InputBatch, ErrorTexts) {
  EXPECT_EQ(error_text(InputBatchError::NotJson), "input message is not JSON");
  EXPECT_EQ(error_text(InputBatchError::TooLarge), "input message is larger than 64 KiB");
  EXPECT_EQ(error_text(InputBatchError::TooManyEvents), "input batch has more than 300 events");
  EXPECT_EQ(error_text(InputBatchError::NotInputBatch), "message is not an input batch");
}

TEST(InputBatch, EventsWriteBackInDeclaredOrder) {
  std::string written;
  for (const auto& event : events_of(sample_batch)) {
    written += input_event_json(event).dump() + ";";
  }
  // A button's d is written as 1 or 0, while a key's d is written as a boolean and left out when
  // it is not set.
  EXPECT_EQ(
      written,
      R"({"t":"move","x":0.5,"y":0.25};{"t":"button","b":"left","d":1};)"
      R"({"t":"button","b":"left","d":0};{"t":"type","s":"hello"};{"t":"key","k":"ctrl+v"};)");
  // Members follow the order of the struct, so dy comes before dx, and whole doubles keep their
  // ".0".
  EXPECT_EQ(input_event_json({E::Wheel{2, 1}}).dump(), R"({"t":"wheel","dy":2.0,"dx":1.0})");
  EXPECT_EQ(input_event_json({E::Key{"a", true}}).dump(), R"({"t":"key","k":"a","d":true})");
}

}  // namespace
}  // namespace ra
