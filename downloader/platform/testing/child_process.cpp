/*
 * Test helpers that run a program as a child process and gather what it writes. The constructor
 * starts the child with posix_spawn, putting stdin on in and both stdout and stderr on out. Wait
 * polls for the child's end; once it has been reaped, the destructor no longer kills it, and
 * otherwise the destructor kills and reaps it. Collect reads a descriptor in short poll slices
 * until it closes or the limit passes.
 */
#include "downloader/platform/testing/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace dravik {

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
             int in, int out) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  // The child's environment is extraEnv followed by a copy of this process's environment.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay alive until posix_spawn has returned.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  // posix_spawn does not search PATH, so args[0] must be a path; on failure pid_ stays -1 and
  // started() is false.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid_ > 0 && !ended_) {
    // SIGKILL and then a blocking waitpid, so a child the test did not wait for is killed and
    // reaped.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Terminate() {
  if (pid_ > 0 && !ended_) kill(pid_, SIGTERM);
}

int Child::Wait(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG with 20 ms sleeps lets the wait give up at the deadline and return -1.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      // A child killed by a signal reports 128 plus the signal number, e.g. 143 for SIGTERM (15).
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string Collect(int fd, std::chrono::steady_clock::duration limit,
                    const std::function<void(const std::string&)>& answer) {
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // Polls in 100 ms slices so the deadline is rechecked even while the child is silent.
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;  // closed (a pipe) or hung up (a pseudo-terminal whose child ended)
    output.append(buffer, static_cast<size_t>(got));
    // The callback sees all output so far, not just the newest read, so it can react to text that
    // arrived in pieces.
    if (answer) answer(output);
  }
  return output;
}

}  // namespace dravik
