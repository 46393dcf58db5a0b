#pragma once
// A real X server for the tests of the Qt front end on a display: an Xvfb of its
// own on a free display number, and a client of the test's own beside the
// program's, which reads back what the server shows and presses keys as the
// keyboard does (XTEST), so that neither goes through the program's connection.

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace dravik {

class XvfbServer {
 public:
  // Starts Xvfb with one 800x600 screen of 24 bits and waits until it takes
  // clients; on failure display() is empty and failure() says why.
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // The screen's pixels in rect (root coordinates), as the server has them.
  QImage Grab(const QRect& rect);

  // Where the window is on the screen (root coordinates), or an empty rect.
  QRect WindowRect(uint32_t window);

  // The window that has the keyboard focus.
  uint32_t Focus();

  // Presses and releases the key that gives keysym without a modifier (a
  // lower-case letter, a digit, Return 0xff0d, Escape 0xff1b), then waits until the
  // server has taken both. False when no key of the keyboard gives it.
  bool Press(uint32_t keysym);
  bool Type(const std::string& text);

 private:
  void Sync();

  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
};

inline constexpr uint32_t kKeyReturn = 0xff0d;
inline constexpr uint32_t kKeyEscape = 0xff1b;

}  // namespace dravik

namespace dravik {

// The display the tests' own main started for the run (x_display_main.cpp), or
// empty; then TestDisplayFailure says why.
const std::string& TestDisplay();
const std::string& TestDisplayFailure();

}  // namespace dravik
