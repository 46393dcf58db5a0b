/*
 * Runs a private Xvfb and talks to it over a second xcb connection of its own. XvfbServer spawns
 * the server with its output silenced and learns the display number through a pipe passed as
 * -displayfd. XClient connects to that display, reads pixels and window geometry straight off the
 * root window, and fakes key presses through XTEST, syncing after each press. Every public XClient
 * call returns an empty result, zero or false when the connection failed.
 */
#include "downloader/ui/qt/testing/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace dravik {

namespace {

// Each poll for the next character of the display number waits at most this long.
constexpr int kStartSeconds = 20;

template <typename T>
struct FreeReply {
  // xcb replies are allocated by the library and must be released with free, which this deleter
  // does when a Reply goes out of scope.
  void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

}  // namespace

XvfbServer::XvfbServer() {
  // Xvfb picks a free display number itself and writes it to -displayfd once it
  // takes clients, so parallel tests never race for one.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    failure_ = "no pipe";
    return;
  }
  const std::string fd = std::to_string(pipeFds[1]);
  std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,         "-screen", "0",
                                   "800x600x24",   "-nolisten",  "tcp",      "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child drops the read end and keeps the write end, whose number it is given as -displayfd.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once. A server that dies without writing then ends the read
  // loop with end of file rather than the full time-out.
  close(pipeFds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(pipeFds[0]);
    failure_ = std::string("Xvfb cannot be started: ") + std::strerror(spawned);
    return;
  }
  std::string number;
  pollfd readable{pipeFds[0], POLLIN, 0};
  // The number arrives one character at a time and ends with a newline. A time-out, an error or
  // end of file stops the loop with what has been read so far.
  while (poll(&readable, 1, kStartSeconds * 1000) > 0) {
    char c = 0;
    if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(pipeFds[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not say which display it took";
    return;
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  // Only a spawned server is signalled; waitpid reaps it so it is not left as a zombie.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

XClient::XClient(const std::string& display) {
  int screenNumber = 0;
  connection_ = xcb_connect(display.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_) != 0) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // xcb_connect reports which screen the display string names, and that screen's root window is
  // what all coordinates here refer to.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
}

XClient::~XClient() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

void XClient::Sync() {
  // A round trip. Once this reply arrives, the server has handled every request sent before it.
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

QImage XClient::Grab(const QRect& rect) {
  if (connection_ == nullptr || rect.isEmpty()) return {};
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(rect.x()),
                    static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                    static_cast<uint16_t>(rect.height()), ~0u),
      nullptr));
  // Only the 24-bit depth that XvfbServer starts is converted; any other depth yields an empty
  // image.
  if (!reply || reply->depth != 24) return {};
  const int length = xcb_get_image_data_length(reply.get());
  // Too little data for four bytes a pixel also yields an empty image, so the QImage below never
  // reads past the reply.
  if (length < rect.width() * rect.height() * 4) return {};
  // 24-bit pixels come in 32-bit units, blue first: Qt's RGB32 on this machine.
  QImage image(xcb_get_image_data(reply.get()), rect.width(), rect.height(), rect.width() * 4,
               QImage::Format_RGB32);
  // The QImage above only borrows the reply's buffer, which is freed when reply goes out of scope;
  // copy gives the caller pixels of its own.
  return image.copy();
}

QRect XClient::WindowRect(uint32_t window) {
  if (connection_ == nullptr) return {};
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!geometry || !at) return {};
  // translate_coordinates gives the window's origin relative to the root, even for a nested
  // window. The geometry reply is used only for the size.
  return {at->dst_x, at->dst_y, geometry->width, geometry->height};
}

uint32_t XClient::Focus() {
  if (connection_ == nullptr) return 0;
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return reply ? reply->focus : 0;
}

bool XClient::Press(uint32_t keysym) {
  if (connection_ == nullptr) return false;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  // Keycodes run from min to max inclusive, so the mapping holds count keys with perKey keysyms
  // each.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      connection_,
      xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr));
  if (!map) return false;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int perKey = map->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    // Only each key's first keysym, the unshifted one, is matched, which is why Press works
    // without a modifier.
    if (keysyms[i * perKey] != keysym) continue;
    const auto keycode = static_cast<uint8_t>(setup->min_keycode + i);
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    Sync();
    return true;
  }
  return false;
}

bool XClient::Type(const std::string& text) {
  for (const char c : text) {
    // Each character is used as its own keysym, which holds for lower-case letters and digits. The
    // first character that no key gives stops typing with false.
    if (!Press(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace dravik
