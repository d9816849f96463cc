/*
 * Starts helper programs with pipes on their standard input and output, reads their output against
 * a deadline, and collects their exit status. Start hands the pid and the parent's pipe ends to a
 * ChildProcess, which owns them from then on. ReadLine gathers bytes in pending_, and WaitForLine
 * and Wait build on it. Once reaped_ is set the pid is not signalled again, since the system may
 * have given it to another process. The TLS server at the end uses one child to make a certificate
 * and a second to serve it.
 */
#include "tests/support/child_process_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vscm::testing {

std::optional<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env) {
  // Close-on-exec keeps these four descriptors out of the child; otherwise it would hold the write
  // end of its own input and never see it end. The dup2 copies lose the flag, so they stay open as
  // its standard input and output.
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env.begin(), env.end());
  // Both arrays only point into argv and env_text, so neither may change before the spawn returns.
  // A null pointer ends each array.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held out[1] itself, reading out[0] would never
  // report the end of output.
  close(out[1]);
  close(in[0]);
  if (rc != 0) {
    close(out[0]);
    close(in[1]);
    return std::nullopt;
  }
  return ChildProcess(pid, out[0], in[1]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      in_fd_(other.in_fd_),
      pending_(std::move(other.pending_)),
      reaped_(other.reaped_) {
  // The moved-from object keeps no pid or descriptor, so its destructor neither kills the process
  // nor closes the pipes.
  other.pid_ = -1;
  other.out_fd_ = other.in_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  Kill();
  if (out_fd_ >= 0) close(out_fd_);
  if (in_fd_ >= 0) close(in_fd_);
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait is normally short; it also keeps a zombie from
  // staying behind.
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered text comes first: if one read brings "a\nb\nc", two calls return a and b without
    // another read, and c waits in pending_ for its newline.
    if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0 || out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline check decides
    // whether to give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// One deadline covers all lines read here. Lines without the prefix are consumed, so a later
// ReadLine does not see them.
std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return line->substr(prefix.size());
  }
  return std::nullopt;
}

bool ChildProcess::Write(std::string_view text) {
  while (!text.empty()) {
    if (in_fd_ < 0) return false;
    const ssize_t n = write(in_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (in_fd_ < 0) return;
  close(in_fd_);
  in_fd_ = -1;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout, std::string* rest_of_output) {
  while (auto line = ReadLine(timeout)) {
    if (rest_of_output) *rest_of_output += *line + "\n";
  }
  // A last line without a newline is never returned by ReadLine; it is still in pending_ and is
  // added here as it stands.
  if (rest_of_output) *rest_of_output += pending_;
  pending_.clear();
  // Input is closed only after the reading has stopped. A helper that keeps its output open until
  // its input ends needs CloseInput before Wait.
  CloseInput();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // The exit gets a fresh deadline and is polled every 20 ms. After an earlier Kill the loop is
  // skipped and the result is -1.
  while (!reaped_) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    usleep(20 * 1000);
  }
  Kill();
  return -1;
}

std::optional<UntrustedTlsServer> UntrustedTlsServer::Start(const std::filesystem::path& dir) {
  const std::string key = (dir / "untrusted-key.pem").string();
  const std::string cert = (dir / "untrusted-cert.pem").string();
  auto req = ChildProcess::Start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                                  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  // The key and certificate must be complete before the server below opens them, hence the wait
  // for exit status 0.
  if (!req || req->Wait(std::chrono::seconds(20)) != 0) return std::nullopt;
  auto server = ChildProcess::Start(
      {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"});
  if (!server) return std::nullopt;
  while (auto line = server->ReadLine(std::chrono::seconds(20))) {
    if (line->starts_with("ACCEPT ")) {
      const size_t colon = line->rfind(':');
      const auto port = static_cast<uint16_t>(std::stoi(line->substr(colon + 1)));
      return UntrustedTlsServer{std::move(*server), port};
    }
  }
  return std::nullopt;
}

}  // namespace vscm::testing
