/*
 * Feeds raw JSON input batches to handle_input_message and checks what comes out: the replies, the
 * calls that reached the fake injector, and the clipboard texts written or read. Pauses are
 * recorded instead of slept, so the wait inside a paste can be checked at no cost in time. The
 * fakes belong to the fixture, so they start fresh for each test but keep gathering across the
 * handle calls within it; a check after a loop covers all of the loop's cases together.
 */
#include <gtest/gtest.h>

#include "clipboard/clipboard_fake.hpp"
#include "control/input_target_fake.hpp"
#include "control/handler.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;
using Call = FakeInputTarget::Call;

Call applied(InputEvent::Variant event) {
  return {InputEvent{std::move(event)}};
}
// A Call with no event in it is the handler letting go of everything by itself. It is not equal to
// applied(InputEvent::Release{}), which is a release event that came in the batch.
const Call release_all{};

struct HandlerTest : ::testing::Test {
  FakeClipboard clipboard;
  FakeInputTarget injector;
  std::vector<std::chrono::milliseconds> pauses;

  std::vector<std::string> handle(std::string_view bytes, bool local_active = false) {
    // Only the length is noted, in a list apart from the injector's, so a test cannot tell from it
    // which call a pause came before.
    auto pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    std::vector<std::string> out;
    for (const Json& reply :
         handle_input_message(bytes, clipboard, injector, pause, local_active)) {
      // Replies are compared as text, not as JSON values, so expected strings must have no spaces
      // and their keys in alphabetical order.
      out.push_back(reply.dump());
    }
    return out;
  }
};

using Replies = std::vector<std::string>;

TEST_F(HandlerTest, UnusableBatchesAreAnsweredAndNothingApplied) {
  struct Case {
    std::string bytes;
    Replies replies;
  };
  const std::string internal =
      R"({"code":"internal","message":"malformed input batch","type":"error"})";
  const std::string too_large =
      R"({"code":"too_large","message":"input batch rejected","type":"error"})";
  // 301 events come to under 5 KB, far less than the 70000 spaces of the other large case, so this
  // batch is refused for its number of events and not for its bytes.
  std::string many = R"({"type":"input","events":[)";
  for (int i = 0; i < 301; ++i) many += std::string(i ? "," : "") + R"({"t":"release"})";
  many += "]}";
  // In the second case a valid move stands before the unknown event: the batch is refused as a
  // whole, so the move must not be applied either. A message of another type is not an error and
  // gets no reply.
  const Case cases[] = {
      {"not json", {internal}},
      {R"({"type":"input","events":[{"t":"move","x":0.5,"y":0.5},{"t":"fly"}]})", {internal}},
      {R"({"type":"input","events":[)" + std::string(70000, ' ') + "]}", {too_large}},
      {many, {too_large}},
      {R"({"type":"inputs"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(handle(c.bytes), c.replies) << c.bytes.substr(0, 60);
  EXPECT_TRUE(injector.calls.empty());
  EXPECT_EQ(clipboard.reads, 0);
}

// A failed read is answered with a clipboard message of kind "error", whereas a failed write gives
// a message of type "error" with a code.
TEST_F(HandlerTest, ClipboardReads) {
  struct Case {
    ClipboardText content;
    std::string reply;
  };
  // The accented letter is spliced in from a plain literal, as a raw string would keep the
  // backslashes; the reply carries its two UTF-8 bytes unescaped. The last case holds text, not an
  // error, one byte past the limit, and must be answered just like TooLarge.
  const Case cases[] = {
      {std::string("h\xC3\xA9llo"), R"({"kind":"text","text":"h)"
                                    "\xC3\xA9"
                                    R"(llo","type":"clipboard"})"},
      {ClipboardError::ImageUnsupported,
       R"({"error":"image clipboard is not available in this build","kind":"error","type":"clipboard"})"},
      {ClipboardError::Unavailable,
       R"({"error":"the clipboard is not available on this host","kind":"error","type":"clipboard"})"},
      {ClipboardError::TooLarge,
       R"({"error":"the clipboard text is too large to bring over","kind":"error","type":"clipboard"})"},
      {ClipboardError::Failed,
       R"({"error":"the clipboard could not be read","kind":"error","type":"clipboard"})"},
      {std::string(max_clipboard_bytes + 1, 'a'),
       R"({"error":"the clipboard text is too large to bring over","kind":"error","type":"clipboard"})"},
  };
  for (const auto& c : cases) {
    clipboard.content = c.content;
    EXPECT_EQ(handle(R"({"type":"input","events":[{"t":"clipboard_get"}]})"), Replies{c.reply});
  }
}

TEST_F(HandlerTest, ClipboardWrites) {
  struct Case {
    std::string event;
    std::optional<ClipboardError> error;
    Replies replies;
  };
  // Just the first case may write. The next two are refused for what the event holds, a missing
  // text and an image, and the last three because the clipboard reports an error.
  const Case cases[] = {
      {R"({"t":"clipboard_set","s":"x"})", std::nullopt, {}},
      {R"({"t":"clipboard_set"})",
       std::nullopt,
       {R"({"code":"unsupported","message":"clipboard text is missing","type":"error"})"}},
      {R"({"t":"clipboard_set","kind":"image","s":"x"})",
       std::nullopt,
       {R"({"code":"unsupported","message":"image clipboard is not available in this build","type":"error"})"}},
      {R"({"t":"clipboard_set","s":"x"})",
       ClipboardError::Unavailable,
       {R"({"code":"unsupported","message":"the clipboard is not available on this host","type":"error"})"}},
      {R"({"t":"clipboard_set","s":"x"})",
       ClipboardError::Failed,
       {R"({"code":"internal","message":"the clipboard could not be written","type":"error"})"}},
      {R"({"t":"clipboard_set","s":"x"})",
       ClipboardError::TooLarge,
       {R"({"code":"too_large","message":"clipboard text exceeds 1048576 bytes","type":"error"})"}},
  };
  for (const auto& c : cases) {
    clipboard.write_error = c.error;
    EXPECT_EQ(handle(R"({"type":"input","events":[)" + c.event + "]}"), c.replies) << c.event;
  }
  // One entry after six batches: a refused write leaves nothing behind.
  EXPECT_EQ(clipboard.writes, std::vector<std::string>{"x"});
  EXPECT_TRUE(injector.calls.empty());
}

// The get must see the "a" that the set stored earlier in the same batch. Set and move are silent
// when they succeed, so the get's answer is the only reply.
TEST_F(HandlerTest, SetMoveGetKeepsOrderAndGivesOneReply) {
  auto replies = handle(
      R"({"type":"input","events":[{"t":"clipboard_set","s":"a"},{"t":"move","x":0.1,"y":0.2},{"t":"clipboard_get"}]})");
  EXPECT_EQ(replies, Replies{R"({"kind":"text","text":"a","type":"clipboard"})"});
  EXPECT_EQ(injector.calls, std::vector{applied(InputEvent::Move{0.1, 0.2})});
}

TEST_F(HandlerTest, PastePausesThenSendsControlV) {
  EXPECT_EQ(handle(R"({"type":"input","events":[{"t":"paste","s":"hi"}]})"), Replies{});
  EXPECT_EQ(clipboard.writes, std::vector<std::string>{"hi"});
  EXPECT_EQ(pauses, std::vector{60ms});
  // The keys come up in the reverse order of going down, and a release of everything ends the
  // sequence. The extra parentheses keep the preprocessor from splitting the braced list at its
  // commas into several macro arguments.
  EXPECT_EQ(injector.calls,
            (std::vector{applied(InputEvent::Key{"Control_L", true}),
                         applied(InputEvent::Key{"v", true}), applied(InputEvent::Key{"v", false}),
                         applied(InputEvent::Key{"Control_L", false}), release_all}));
}

TEST_F(HandlerTest, FailedPasteSendsNoKeys) {
  const std::string image =
      R"({"code":"unsupported","message":"image clipboard is not available in this build","type":"error"})";
  EXPECT_EQ(handle(R"({"type":"input","events":[{"t":"paste","kind":"image","s":"x"}]})"),
            Replies{image});
  clipboard.write_error = ClipboardError::Unavailable;
  // The one reply belongs to the paste; the key event that follows it gives none.
  EXPECT_EQ(
      handle(R"({"type":"input","events":[{"t":"paste","s":"x"},{"t":"key","k":"a"}]})").size(),
      1u);
  EXPECT_TRUE(pauses.empty());
  // The batch goes on after the failed paste.
  EXPECT_EQ(injector.calls, std::vector{applied(InputEvent::Key{"a", std::nullopt})});
}

TEST_F(HandlerTest, LocalPersonActiveHoldsBackTheViewer) {
  auto replies = handle(
      R"({"type":"input","events":[{"t":"move","x":0.5,"y":0.5},{"t":"release"},{"t":"paste","s":"x"},{"t":"type","s":"y"},{"t":"key","k":"a","d":1}]})",
      true);
  EXPECT_EQ(replies, Replies{});
  // While the local person is active, everything held is let go first. Of the batch, only its own
  // release event then reaches the injector: the move, the typing, the key and the Control+V of
  // the paste are all dropped without a reply.
  EXPECT_EQ(injector.calls, (std::vector{release_all, applied(InputEvent::Release{})}));
  // The paste is held back only in part: its text still goes to the clipboard and its pause still
  // runs.
  EXPECT_EQ(clipboard.writes, std::vector<std::string>{"x"});
  EXPECT_EQ(pauses, std::vector{60ms});
}

// A message without "events" counts as an empty batch, not as a malformed one, and the release
// does not depend on there being events to drop.
TEST_F(HandlerTest, EmptyBatchWhileActiveStillReleases) {
  EXPECT_EQ(handle(R"({"type":"input"})", true), Replies{});
  EXPECT_EQ(injector.calls, std::vector{release_all});
}

}  // namespace
}  // namespace ra
