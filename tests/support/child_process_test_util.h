// ChildProcess: a real helper program started by a test (openssl s_server, the Node identity
// provider, the scripted browser, a second workspace process), with its standard output read
// line by line and its standard input held open, so a helper that watches stdin ends with the
// test. The process is
// killed (SIGKILL) and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vscm::testing {

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH) with extra "NAME=value" environment entries. None
  // when it cannot be started.
  static std::optional<ChildProcess> Start(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  // The next line of standard output (without its newline); none at end of output or after
  // `timeout`.
  std::optional<std::string> ReadLine(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the process writes to standard output until it ends (bounded by `timeout`),
  // then its exit status (-1 when it had to be killed or was killed by a signal).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30),
           std::string* rest_of_output = nullptr);
  // The rest of the first line starting with `prefix`, skipping other lines; none at end of
  // output or after `timeout`.
  std::optional<std::string> WaitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout);
  // Writes `text` to its standard input, which stays open; false when that fails.
  bool Write(std::string_view text);
  // Closes its standard input, so a helper that reads to the end of it goes on to exit.
  void CloseInput();
  // SIGKILL and reap now (crash tests); what it wrote before stays readable.
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int out_fd, int in_fd) : pid_(pid), out_fd_(out_fd), in_fd_(in_fd) {}

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string pending_;  // output read past the last line returned
  bool reaped_ = false;
};

// `openssl s_server` on 127.0.0.1 with a fresh self-signed certificate for 127.0.0.1 that
// nothing trusts. None when openssl cannot be run.
struct UntrustedTlsServer {
  ChildProcess process;
  uint16_t port = 0;
  static std::optional<UntrustedTlsServer> Start(const std::filesystem::path& dir);
};

}  // namespace vscm::testing
