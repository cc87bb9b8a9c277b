/*
 * Records when a physical device last produced input on an X server, leaving out input synthesized
 * through XTest. open_local_input_watch checks for XInput 2, selects raw events on the root
 * window, and hands the connection and an eventfd to a RawInputWatch. From then on the watch's own
 * thread reads the connection, compares each event's device with a list of physical ones and
 * stores the time in an atomic that last_local_input reads from other threads. Destruction signals
 * the eventfd and joins the thread.
 */
#include "inject/display_x11.hpp"
#include "inject/system.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace ra {
namespace {

// XTest input arrives through the server's own XTEST devices; a device added by a
// driver for real hardware (or by a nested server for its host's input) has no such
// property.
bool is_xtest_device(Display* display, const XIDeviceInfo& device, Atom xtest_property) {
  // No such atom on the server means no device can carry the property, so the device name decides.
  if (xtest_property == None) return std::strstr(device.name, "XTEST") != nullptr;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Only the property's existence matters: a missing one comes back as type None, and the value is
  // freed unread.
  Status status = XIGetProperty(display, device.deviceid, xtest_property, 0, 1, False,
                                AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

std::vector<int> physical_devices(Display* display) {
  // True asks for the atom only if it already exists, so None is a possible result.
  Atom xtest_property = XInternAtom(display, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& d = devices[i];
    // Master devices are left out because they merge the input of their attached slaves, XTEST
    // ones included.
    bool slave = d.use == XISlavePointer || d.use == XISlaveKeyboard || d.use == XIFloatingSlave;
    if (slave && !is_xtest_device(display, d, xtest_property)) out.push_back(d.deviceid);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return out;
}

class RawInputWatch final : public LastInputSource {
 public:
  RawInputWatch(DisplayPtr display, int opcode, int wake)
      : display_(std::move(display)), opcode_(opcode), wake_(wake) {
    physical_ = physical_devices(display_.get());
    // Started last, once physical_ is filled, because the thread reads and replaces that list
    // without a lock.
    thread_ = std::thread([this] { run(); });
  }

  ~RawInputWatch() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
    // The join must precede close and the release of display_, since the thread uses both until it
    // returns.
    thread_.join();
    close(wake_);
  }

  std::optional<Instant> last_local_input() override {
    auto ticks = last_.load(std::memory_order_relaxed);
    if (ticks == unknown) return std::nullopt;
    return Instant(Instant::duration(ticks));
  }

 private:
  // Marks that no physical input was seen yet.
  static constexpr Instant::rep unknown = std::numeric_limits<Instant::rep>::min();

  void run() {
    // Linux allows 15 characters plus the terminator, which this name fills exactly; a longer one
    // would not be set.
    pthread_setname_np(pthread_self(), "vesk-input-gate");
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
    // Xlib may already have read events into its own queue, where poll cannot see them, so the
    // queue is drained before each wait.
    for (;;) {
      while (XPending(d)) handle_next();
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  void handle_next() {
    Display* d = display_.get();
    XEvent event;
    XNextEvent(d, &event);
    XGenericEventCookie& cookie = event.xcookie;
    // XGetEventData comes last in the test, so this early return has no event data to free.
    if (cookie.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(d, &cookie)) {
      return;
    }
    // A device was added, removed or reattached. Every other selected type is a raw event, which
    // the cast below relies on.
    if (cookie.evtype == XI_HierarchyChanged) {
      physical_ = physical_devices(d);
    } else {
      auto* raw = static_cast<XIRawEvent*>(cookie.data);
      if (std::find(physical_.begin(), physical_.end(), raw->deviceid) != physical_.end()) {
        last_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                    std::memory_order_relaxed);
      }
    }
    XFreeEventData(d, &cookie);
  }

  DisplayPtr display_;
  int opcode_;
  int wake_;
  std::vector<int> physical_;  // touched only by the watch thread once it runs
  std::atomic<Instant::rep> last_{unknown};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<LastInputSource>> open_local_input_watch() {
  auto display = open_display();
  if (!display) return display.failure();
  Display* d = display->get();
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base)) {
    return fail("the X server has no XInput extension");
  }
  int major = 2;
  int minor = 2;
  // The call takes the wanted version, 2.2, and writes back what the server supports; the touch
  // check below uses that minor number.
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2) {
    return fail("the X server has no XInput 2");
  }

  // Raw events report every device's input on the root window, whoever has the focus
  // or a grab, and name the device that produced it.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease,
                   XI_RawMotion, XI_HierarchyChanged}) {
    XISetMask(bits, type);
  }
  if (minor >= 2) {
    for (int type : {XI_RawTouchBegin, XI_RawTouchUpdate, XI_RawTouchEnd}) XISetMask(bits, type);
  }
  XIEventMask mask{XIAllDevices, sizeof bits, bits};
  // Selected before the watch lists the devices, so one plugged in between still causes a re-read.
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);

  // Created after the other checks, so their failure returns have no descriptor to close; the
  // watch then owns it.
  int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
  std::unique_ptr<LastInputSource> watch =
      std::make_unique<RawInputWatch>(std::move(*display), opcode, wake);
  return watch;
}

}  // namespace ra
