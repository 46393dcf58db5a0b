#pragma once
// Whole programs as children of a test: spawned with their standard streams on
// given descriptors and extra environment, waited for with a limit, killed when
// the test ends first. For the end-to-end tests.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dravik {

class Child {
 public:
  // args[0] is the program's path; extraEnv entries ("NAME=value") come before the
  // test's own environment, so they win.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int in,
        int out);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void Terminate();
  // The exit status, or -1 when the child has not ended by the deadline.
  int Wait(std::chrono::steady_clock::duration limit);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Everything a child wrote on fd until it closed it or the time ran out; with
// answer, a callback that sees the output so far and may write to fd.
std::string Collect(int fd, std::chrono::steady_clock::duration limit,
                    const std::function<void(const std::string&)>& answer = {});

}  // namespace dravik
