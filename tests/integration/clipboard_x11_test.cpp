// The X11 clipboard against xclip on an Xvfb the test starts: text both ways, the
// incremental transfer of large texts, the size limits, and image-only contents.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "control/handler.hpp"
#include "clipboard/system.hpp"
#include "inject/input_fake.hpp"

#include "x_server.hpp"

#include <X11/Xlib.h>

namespace ra {
namespace {

// Repeats a line with two- and three-byte characters and cuts the result to exactly `size` bytes,
// as the limit tests turn on a single byte.
std::string sample_text(std::size_t size) {
  std::string text;
  const std::string_view pattern = "line of clipboard text \xC3\xA9\xE2\x82\xAC\n";
  while (text.size() < size) text += pattern;
  text.resize(size);
  return text;
}

// A clipboard manager as many desktops run one: asked to save the clipboard, it copies
// the text and answers.
class ClipboardManager {
 public:
  // The XSync makes the ownership known to the server before the constructor returns, so a
  // clipboard closed afterwards finds a manager. From the thread's start on only that thread uses
  // the connection, until the destructor has joined it.
  ClipboardManager() : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~ClipboardManager() {
    // The thread must be finished before its connection is closed. If nobody asks for a save, this
    // waits until the time limit in run is over.
    thread_.join();
    XCloseDisplay(display_);
  }

  // May be called once only, since a promise gives out its future a single time.
  std::future<std::string> saved() { return saved_.get_future(); }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // Works in two steps: a SAVE_TARGETS request makes it ask the clipboard's owner for the text,
  // and the owner's answer makes it keep the text and reply to the request. The owner must
  // therefore serve its selection while it waits for the save to finish.
  void run() {
    XSelectionRequestEvent save{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      // XPending comes before poll because Xlib may already have read events into its own queue,
      // and the socket would then stay quiet. The 100 ms limit lets the loop notice the deadline.
      if (!XPending(display_)) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest &&
          event.xselectionrequest.target == atom("SAVE_TARGETS")) {
        // Kept for the reply, which is sent only after a later event and must repeat these fields.
        save = event.xselectionrequest;
        XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), atom("KEPT"), window_,
                          CurrentTime);
        XFlush(display_);
      } else if (event.type == SelectionNotify && event.xselection.property != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The length is in units of four bytes, so 1 << 20 covers up to 4 MiB in one read. True
        // deletes the property once it is read in full.
        XGetWindowProperty(display_, window_, atom("KEPT"), 0, 1 << 20, True, AnyPropertyType,
                           &type, &format, &count, &after, &data);
        saved_.set_value(std::string(reinterpret_cast<char*>(data), count));
        XFree(data);
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = save.requestor;
        reply.xselection.selection = save.selection;
        reply.xselection.target = save.target;
        reply.xselection.property = save.property;
        reply.xselection.time = save.time;
        // Sent last, because it tells the requestor that the text is saved and that it may go
        // away.
        XSendEvent(display_, save.requestor, False, NoEventMask, &reply);
        XFlush(display_);
        return;
      }
    }
  }

  Display* display_;
  Window window_;
  std::promise<std::string> saved_;
  std::thread thread_;
};

// Each test has a server of its own, so it starts with a clipboard nobody owns. The fixture
// watches the owner through a separate connection, apart from the clipboard under test.
class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: XOpenDisplay(nullptr) and the xclip processes find the server through
    // this variable.
    setenv("DISPLAY", server_.name().c_str(), 1);
    watcher_ = XOpenDisplay(nullptr);
    ASSERT_NE(watcher_, nullptr);
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(*clipboard);
  }
  void TearDown() override {
    // The pid is set only in tests that called xclip_owns. With -quiet xclip stays in the
    // foreground, so this pid is the process that holds the selection and has to be ended.
    if (xclip_.pid > 0) {
      kill(xclip_.pid, SIGTERM);
      test::wait_exit(xclip_.pid);
    }
    if (watcher_) XCloseDisplay(watcher_);
  }

  Window owner() { return XGetSelectionOwner(watcher_, XInternAtom(watcher_, "CLIPBOARD", False)); }

  // Another application takes the clipboard with `data` of type `target`.
  void xclip_owns(std::string_view data, std::string target = "UTF8_STRING") {
    // Remembered so that the wait below can tell the new owner from the old one. xclip takes the
    // selection some time after it starts, and a read before that would still get the former
    // contents.
    Window before = owner();
    test::SpawnOptions options;
    options.pipe_input = true;
    xclip_ =
        test::spawn({"xclip", "-selection", "clipboard", "-t", target, "-i", "-quiet"}, options);
    test::write_all(xclip_.input, data);
    ASSERT_TRUE(test::eventually([&] { return owner() != before && owner() != None; }));
  }

  std::string xclip_reads() { return test::run({"xclip", "-selection", "clipboard", "-o"}).text; }

  // Declared first and so destroyed last, after the clipboard that is connected to it.
  test::XServer server_{{"Xvfb", "-screen", "0", "640x480x24"}};
  Display* watcher_ = nullptr;
  std::unique_ptr<ClipboardAccess> clipboard_;
  test::Child xclip_;
};

TEST_F(ClipboardX11, EmptyClipboardIsUnavailable) {
  EXPECT_EQ(clipboard_->get_text(), ClipboardText(ClipboardError::Unavailable));
}

TEST_F(ClipboardX11, TextGoesBothWays) {
  // Mixes characters of two and four bytes in UTF-8, so a transfer that is not clean for bytes
  // above 0x7F would show.
  const std::string ours = "h\xC3\xA9llo \xF0\x9F\x98\x80 from the viewer";
  ASSERT_EQ(clipboard_->set_text(ours), std::nullopt);
  EXPECT_EQ(xclip_reads(), ours);
  EXPECT_EQ(clipboard_->get_text(), ClipboardText(ours));  // our own selection, read back

  const std::string theirs = "copied locally \xE2\x9C\x93";
  xclip_owns(theirs);
  EXPECT_EQ(clipboard_->get_text(), ClipboardText(theirs));
}

TEST_F(ClipboardX11, LargeTextsUpToTheLimitInBothDirections) {
  const std::string largest = sample_text(max_clipboard_bytes);
  ASSERT_EQ(clipboard_->set_text(largest), std::nullopt);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of the largest size.
  EXPECT_TRUE(xclip_reads() == largest);                          // several incremental pieces
  EXPECT_TRUE(clipboard_->get_text() == ClipboardText(largest));  // read in pieces too
  EXPECT_EQ(clipboard_->set_text(largest + "x"), ClipboardError::TooLarge);
  EXPECT_TRUE(xclip_reads() == largest);  // the refused text changed nothing

  xclip_owns(largest);
  EXPECT_TRUE(clipboard_->get_text() == ClipboardText(largest));
}

TEST_F(ClipboardX11, TooLargeLocalTextIsRefused) {
  // One byte over the limit, the smallest text that has to be refused on reading.
  xclip_owns(sample_text(max_clipboard_bytes + 1));
  EXPECT_EQ(clipboard_->get_text(), ClipboardText(ClipboardError::TooLarge));
}

TEST_F(ClipboardX11, ImageOnlyClipboard) {
  // The owner offers image/png and no text. That must be told apart from an empty clipboard, which
  // gives Unavailable.
  xclip_owns("\x89PNG\r\n\x1A\n not really a picture", "image/png");
  EXPECT_EQ(clipboard_->get_text(), ClipboardText(ClipboardError::ImageUnsupported));
}

TEST_F(ClipboardX11, OwnerThatNeverAnswersFailsInTime) {
  // The window belongs to the watcher's connection, whose events nobody reads during the test, so
  // the request for the text is never answered.
  Window silent = XCreateSimpleWindow(watcher_, DefaultRootWindow(watcher_), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(watcher_, XInternAtom(watcher_, "CLIPBOARD", False), silent, CurrentTime);
  // The clipboard asks over another connection, so the new owner must be known to the server
  // first.
  XSync(watcher_, False);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(clipboard_->get_text(), ClipboardText(ClipboardError::Failed));
  // The reader has to give up by itself; the 20 seconds are only an upper bound for that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(ClipboardX11, ClipboardManagerKeepsTheTextAfterTheSession) {
  ASSERT_EQ(clipboard_->set_text("keep me"), std::nullopt);
  ClipboardManager manager;
  auto saved = manager.saved();
  // Closing the clipboard is what must trigger the save: its text would otherwise vanish with the
  // owner's window.
  clipboard_.reset();
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(saved.get(), "keep me");
}

// Sends whole messages through the handler with the real clipboard but a fake input sink and a
// pause that does not wait. The get comes after the set in one batch and must see its text, so the
// events have to run in order. Only the get produces a reply.
TEST_F(ClipboardX11, BatchesReachTheRealClipboard) {
  FakeInputSink sink;
  Injector injector(sink);
  auto pause = [](std::chrono::milliseconds) {};
  auto replies = handle_input_message(
      R"({"type":"input","events":[{"t":"clipboard_set","s":"a"},{"t":"move","x":0.5,"y":0.5},{"t":"clipboard_get"}]})",
      *clipboard_, injector, pause, false);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].dump(), R"({"kind":"text","text":"a","type":"clipboard"})");
  EXPECT_EQ(xclip_reads(), "a");

  // The text alone is one byte over the limit, and the JSON around it makes the message larger
  // still.
  const std::string over = R"({"type":"input","events":[{"t":"clipboard_set","s":")" +
                           std::string(max_clipboard_bytes + 1, 'b') + R"("}]})";
  replies = handle_input_message(over, *clipboard_, injector, pause, false);
  ASSERT_EQ(replies.size(), 1u);  // a batch this large is refused before it is read
  EXPECT_EQ(replies[0].dump(),
            R"({"code":"too_large","message":"input batch rejected","type":"error"})");
}

}  // namespace
}  // namespace ra
