#include "clipboard/system.hpp"
#include "inject/display_x11.hpp"
#include "util/text.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a reader waits for the selection owner, all steps together.
constexpr auto read_limit = 3s;
// How long set_text waits for the owner thread to take the selection.
constexpr auto own_limit = 3s;
// An incremental transfer whose requestor stopped asking for more is given up.
constexpr auto transfer_idle_limit = 10s;
// How long a clipboard manager may take to copy the text when the owner ends.
constexpr auto hand_over_limit = 2s;
// Raw bytes read before conversion; UTF-8 longer than the limit is refused afterwards,
// this only bounds what a misbehaving owner can make us hold.
constexpr std::size_t raw_read_limit = 4 * max_clipboard_bytes;

struct Atoms {
  Atom clipboard, targets, timestamp, utf8, incr, transfer, clock, manager, save_targets;

  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        timestamp(XInternAtom(d, "TIMESTAMP", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        incr(XInternAtom(d, "INCR", False)),
        transfer(XInternAtom(d, "VESK_CLIPBOARD", False)),
        clock(XInternAtom(d, "VESK_CLOCK", False)),
        manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
        save_targets(XInternAtom(d, "SAVE_TARGETS", False)) {}
};

Window make_window(Display* d) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                       CopyFromParent, CWEventMask, &attributes);
}

// Waits for the next event that `match` accepts, up to `deadline`; the events it turns
// down are gone (it may act on them first).
template <class Match>
bool wait_for(Display* d, Clock::time_point deadline, XEvent& event, Match match) {
  for (;;) {
    while (XPending(d)) {
      XNextEvent(d, &event);
      if (match(event)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

// Reads the CLIPBOARD selection on the calling thread through a connection of its own.
class SelectionReader {
 public:
  explicit SelectionReader(DisplayPtr display)
      : display_(std::move(display)),
        atoms_(display_.get()),
        window_(make_window(display_.get())) {}

  ClipboardText read() {
    Display* d = display_.get();
    // Answers that arrived after an earlier read gave up must not be taken for new ones.
    XSync(d, False);
    XEvent stale;
    while (XPending(d)) XNextEvent(d, &stale);

    if (XGetSelectionOwner(d, atoms_.clipboard) == None) return ClipboardError::Unavailable;
    const auto deadline = Clock::now() + read_limit;
    Atom target = atoms_.utf8;
    std::string bytes;
    switch (convert(atoms_.targets, deadline, bytes)) {
      case Outcome::Done:
        if (auto chosen = choose_target(bytes)) {
          target = *chosen;
        } else {
          return offers_image(bytes) ? ClipboardError::ImageUnsupported
                                     : ClipboardError::Unavailable;
        }
        break;
      case Outcome::Refused:
        break;  // an owner without TARGETS: ask for text directly
      case Outcome::TimedOut:
        return ClipboardError::Failed;
      case Outcome::TooLarge:
        return ClipboardError::Failed;
    }
    bytes.clear();
    switch (convert(target, deadline, bytes)) {
      case Outcome::Done:
        break;
      case Outcome::Refused:
        return ClipboardError::Unavailable;
      case Outcome::TimedOut:
        return ClipboardError::Failed;
      case Outcome::TooLarge:
        return ClipboardError::TooLarge;
    }
    std::string text = target == XA_STRING ? latin1_to_utf8(bytes) : utf8_lossy(bytes);
    if (text.size() > max_clipboard_bytes) return ClipboardError::TooLarge;
    return text;
  }

 private:
  enum class Outcome { Done, Refused, TimedOut, TooLarge };

  static std::vector<Atom> atom_list(const std::string& bytes) {
    std::vector<Atom> out(bytes.size() / sizeof(Atom));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Atom));
    return out;
  }

  std::optional<Atom> choose_target(const std::string& target_bytes) {
    auto offered = atom_list(target_bytes);
    for (Atom preferred : {atoms_.utf8, Atom(XA_STRING)}) {
      if (std::find(offered.begin(), offered.end(), preferred) != offered.end()) return preferred;
    }
    return std::nullopt;
  }

  bool offers_image(const std::string& target_bytes) {
    for (Atom a : atom_list(target_bytes)) {
      char* name = XGetAtomName(display_.get(), a);
      if (!name) continue;
      bool image = std::strncmp(name, "image/", 6) == 0 || std::strcmp(name, "PIXMAP") == 0 ||
                   std::strcmp(name, "BITMAP") == 0;
      XFree(name);
      if (image) return true;
    }
    return false;
  }

  // Takes the whole transfer property, deleting it (which also asks an incremental
  // sender for its next piece). Format-32 data comes back as longs, as Xlib keeps it.
  bool take_property(Atom& type, std::string& out) {
    Display* d = display_.get();
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window_, atoms_.transfer, 0, raw_read_limit / 4 + 1, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
      return false;
    }
    std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    if (data) out.append(reinterpret_cast<const char*>(data), count * unit);
    if (data) XFree(data);
    return after == 0;
  }

  Outcome convert(Atom target, Clock::time_point deadline, std::string& out) {
    Display* d = display_.get();
    XConvertSelection(d, atoms_.clipboard, target, atoms_.transfer, window_, CurrentTime);
    XEvent event;
    bool answered = wait_for(d, deadline, event, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ &&
             e.xselection.target == target;
    });
    if (!answered) return Outcome::TimedOut;
    if (event.xselection.property == None) return Outcome::Refused;

    Atom type = None;
    std::string first;
    if (!take_property(type, first)) return Outcome::TooLarge;
    if (type != atoms_.incr) {
      out = std::move(first);
      return Outcome::Done;
    }
    // Incremental: each deletion asks for the next piece; an empty piece ends it.
    for (;;) {
      bool more = wait_for(d, deadline, event, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ &&
               e.xproperty.atom == atoms_.transfer && e.xproperty.state == PropertyNewValue;
      });
      if (!more) return Outcome::TimedOut;
      std::string piece;
      if (!take_property(type, piece)) return Outcome::TooLarge;
      if (piece.empty()) return Outcome::Done;
      out += piece;
      if (out.size() > raw_read_limit) return Outcome::TooLarge;
    }
  }

  DisplayPtr display_;
  Atoms atoms_;
  Window window_;
};

// Owns the CLIPBOARD selection on a thread and connection of its own and hands the
// text to every application that asks, in pieces when it is large.
class SelectionOwner {
 public:
  SelectionOwner(DisplayPtr display, int wake)
      : display_(std::move(display)),
        atoms_(display_.get()),
        window_(make_window(display_.get())),
        wake_(wake) {
    long max_request = XExtendedMaxRequestSize(display_.get());
    if (max_request == 0) max_request = XMaxRequestSize(display_.get());
    piece_size_ =
        std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(max_request) * 4 - 256);
    thread_ = std::thread([this] { run(); });
  }

  ~SelectionOwner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    notify_thread();
    thread_.join();
    close(wake_);
  }

  bool own(std::string text) {
    std::unique_lock lock(mutex_);
    request_ = std::make_shared<const std::string>(std::move(text));
    const std::uint64_t id = ++request_id_;
    lock.unlock();
    notify_thread();
    lock.lock();
    bool answered = done_.wait_for(lock, own_limit, [&] { return answered_id_ >= id; });
    return answered && answered_ok_;
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    std::shared_ptr<const std::string> text;
    std::size_t offset = 0;
    Clock::time_point last_activity;
  };

  void notify_thread() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
  }

  void run() {
    pthread_setname_np(pthread_self(), "vesk-clipboard");
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      drop_idle_transfers();
      XFlush(d);
      int timeout = transfers_.empty() ? -1 : 1000;
      if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = read(wake_, &count, sizeof count);
        if (!take_request()) break;
      }
    }
    hand_over();
  }

  // The selection dies with its owner. Where the desktop runs a clipboard manager, ask
  // it to keep a copy, so text the viewer put there stays after the session.
  void hand_over() {
    Display* d = display_.get();
    if (!text_ || XGetSelectionOwner(d, atoms_.manager) == None) return;
    XConvertSelection(d, atoms_.manager, atoms_.save_targets, None, window_, owned_since_);
    XFlush(d);
    // Serve the manager's requests until it reports the copy done and every piece of
    // a large text has gone out.
    bool saved = false;
    XEvent event;
    wait_for(d, Clock::now() + hand_over_limit, event, [&](const XEvent& e) {
      if (e.type == SelectionNotify && e.xselection.selection == atoms_.manager) {
        saved = true;
      } else {
        handle(e);
      }
      return saved && transfers_.empty();
    });
  }

  // Handles a pending own() call; false when the owner is shutting down.
  bool take_request() {
    std::shared_ptr<const std::string> text;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      text = std::exchange(request_, nullptr);
      id = request_id_;
    }
    if (!text) return true;
    Display* d = display_.get();
    Time now = server_time();
    XSetSelectionOwner(d, atoms_.clipboard, window_, now);
    bool ok = XGetSelectionOwner(d, atoms_.clipboard) == window_;
    if (ok) {
      text_ = std::move(text);
      owned_since_ = now;
    }
    {
      std::lock_guard lock(mutex_);
      answered_id_ = id;
      answered_ok_ = ok;
    }
    done_.notify_all();
    return true;
  }

  // A server timestamp for taking the selection: the time of a property change on our
  // own window.
  Time server_time() {
    Display* d = display_.get();
    XChangeProperty(d, window_, atoms_.clock, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(
        d, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          auto* self = reinterpret_cast<SelectionOwner*>(arg);
          return e->type == PropertyNotify && e->xproperty.window == self->window_ &&
                 e->xproperty.atom == self->atoms_.clock;
        },
        reinterpret_cast<XPointer>(this));
    return event.xproperty.time;
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == atoms_.clipboard) text_.reset();
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* d = display_.get();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = None;
    reply.xselection.time = request.time;
    // Old clients name no property and expect the target's name to be used.
    Atom property = request.property == None ? request.target : request.property;
    bool current = text_ && request.selection == atoms_.clipboard &&
                   (request.time == CurrentTime || request.time >= owned_since_);
    if (current && request.target == atoms_.targets) {
      const Atom offered[] = {atoms_.targets, atoms_.timestamp, atoms_.utf8};
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
      reply.xselection.property = property;
    } else if (current && request.target == atoms_.timestamp) {
      const long time = static_cast<long>(owned_since_);
      XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.xselection.property = property;
    } else if (current && request.target == atoms_.utf8) {
      send_text(request.requestor, property);
      reply.xselection.property = property;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  }

  void send_text(Window requestor, Atom property) {
    Display* d = display_.get();
    if (text_->size() <= piece_size_) {
      XChangeProperty(d, requestor, property, atoms_.utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_->data()),
                      static_cast<int>(text_->size()));
      return;
    }
    // Too large for one request: announce the size and send pieces each time the
    // requestor deletes the property.
    XSelectInput(d, requestor, PropertyChangeMask);
    const long size = static_cast<long>(text_->size());
    XChangeProperty(d, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back({requestor, property, text_, 0, Clock::now()});
  }

  void continue_transfer(const XPropertyEvent& event) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers_.end()) return;
    std::size_t piece = std::min(piece_size_, it->text->size() - it->offset);
    XChangeProperty(display_.get(), it->requestor, it->property, atoms_.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->text->data() + it->offset),
                    static_cast<int>(piece));
    it->offset += piece;
    it->last_activity = Clock::now();
    if (piece == 0) finish(it);  // the empty piece closes the transfer
  }

  void finish(std::vector<Transfer>::iterator it) {
    Window requestor = it->requestor;
    transfers_.erase(it);
    bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(display_.get(), requestor, NoEventMask);
  }

  void drop_idle_transfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->last_activity < transfer_idle_limit) {
        ++it;
        continue;
      }
      finish(it);
      it = transfers_.begin();
    }
  }

  DisplayPtr display_;
  Atoms atoms_;
  Window window_;
  int wake_;
  std::size_t piece_size_ = 0;

  // Owner thread only.
  std::shared_ptr<const std::string> text_;  // empty when another client owns the selection
  Time owned_since_ = CurrentTime;
  std::vector<Transfer> transfers_;

  std::mutex mutex_;
  std::condition_variable done_;
  std::shared_ptr<const std::string> request_;
  std::uint64_t request_id_ = 0;
  std::uint64_t answered_id_ = 0;
  bool answered_ok_ = false;
  bool stopping_ = false;

  std::thread thread_;
};

class X11Clipboard final : public ClipboardAccess {
 public:
  X11Clipboard(DisplayPtr reader, DisplayPtr owner, int wake)
      : reader_(std::move(reader)), owner_(std::move(owner), wake) {}

  ClipboardText get_text() override { return reader_.read(); }

  std::optional<ClipboardError> set_text(std::string_view text) override {
    if (text.size() > max_clipboard_bytes) return ClipboardError::TooLarge;
    if (!owner_.own(std::string(text))) return ClipboardError::Unavailable;
    return std::nullopt;
  }

 private:
  SelectionReader reader_;
  SelectionOwner owner_;
};

}  // namespace

Result<std::unique_ptr<ClipboardAccess>> open_clipboard() {
  auto reader = open_display();
  if (!reader) return reader.failure();
  auto owner = open_display();
  if (!owner) return owner.failure();
  int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
  std::unique_ptr<ClipboardAccess> clipboard =
      std::make_unique<X11Clipboard>(std::move(*reader), std::move(*owner), wake);
  return clipboard;
}

}  // namespace ra
