// Helpers of the front end's tests: the vscm program run as a child process with its own data
// directory (standard input a pipe, so redirected), and the same program under tmux for what a
// terminal shows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vscm::testing_util {

// The built program, beside the test binaries.
inline std::string VscmProgram() {
  const char* build = std::getenv("VSCM_BUILD_DIR");
  return (std::filesystem::path(build != nullptr ? build : ".") / "vscm").string();
}

struct ProgramRun {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

// The process's environment with `overrides` (an empty value removes the variable).
inline std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!overrides.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

// Runs `program` with `args`, feeding `input` on standard input and collecting both outputs.
// A run longer than `limit` is killed (and reported with exit code 128 + SIGKILL); the default
// is generous, since under a full machine a sanitized command can take a minute or more.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input = "",
                             std::chrono::seconds limit = std::chrono::seconds(180)) {
  ProgramRun run;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = EnvironmentWith(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);  // end of input after `input`
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      if (!open || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
      } else {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// `err` without the progress display's one-line frames ("\r" + status, ended by a line break):
// whether a frame is drawn at all depends on how long the request took.
inline std::string WithoutProgressFrames(const std::string& err) {
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = err.find('\n', at);
    const size_t next = end == std::string::npos ? err.size() : end + 1;
    if (err[at] != '\r') kept.append(err, at, next - at);
    at = next;
  }
  return kept;
}

// Both outputs of a run, for failure messages.
inline std::string Lines(const ProgramRun& run) {
  return "stdout:\n" + run.out + "stderr:\n" + run.err;
}

inline ProgramRun RunVscm(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& input = "") {
  return RunProgram(VscmProgram(), args, env, input);
}

// A tmux server of its own (own socket) running one command in a window of 160 x 40.
class TmuxSession {
 public:
  explicit TmuxSession(const std::filesystem::path& dir) : socket_((dir / "tmux.sock").string()) {}
  ~TmuxSession() { Tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // `command` is one shell command line; the window stays after it ends so that it can be read.
  bool Start(const std::string& command, int columns = 160) {
    return Tmux(
               {"new-session", "-d", "-x", std::to_string(columns), "-y", "40", "-s", "t", command})
                   .exit_code == 0 &&
           Tmux({"set-option", "-t", "t", "remain-on-exit", "on"}).exit_code == 0;
  }
  // A further window of the session, running `command`; Use(name) sends the later calls there.
  bool NewWindow(const std::string& name, const std::string& command) {
    return Tmux({"new-window", "-d", "-t", "t", "-n", name, command}).exit_code == 0 &&
           Tmux({"set-option", "-w", "-t", "t:" + name, "remain-on-exit", "on"}).exit_code == 0;
  }
  // The window the later calls act on ("" for the first).
  void Use(const std::string& window) { target_ = window.empty() ? "t" : "t:" + window; }
  void SendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", target_};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  // Literal text, as typed.
  void Type(const std::string& text) { Tmux({"send-keys", "-t", target_, "-l", text}); }
  // Everything the program writes to the pane from now on is appended to `file` as it comes.
  bool PipeTo(const std::filesystem::path& file) {
    return Tmux({"pipe-pane", "-t", target_, "cat >> '" + file.string() + "'"}).exit_code == 0;
  }
  // The pane with the lines scrolled off it, so that a busy window loses nothing.
  std::string Screen() { return Tmux({"capture-pane", "-p", "-S", "-", "-t", target_}).out; }
  // Waits until the screen holds `text` (at least `count` times); false after `limit`.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60),
               int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string screen = Screen();
      int seen = 0;
      for (size_t at = screen.find(text); at != std::string::npos;
           at = screen.find(text, at + text.size())) {
        ++seen;
      }
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Types `line` and Enter once `prompt` has appeared `count` times. An answer typed ahead of
  // its prompt would be echoed before a masked read turns echo off.
  bool Answer(const std::string& prompt, const std::string& line, int count = 1) {
    if (!WaitFor(prompt, std::chrono::seconds(60), count)) return false;
    Type(line);
    SendKeys({"Enter"});
    return true;
  }

 private:
  ProgramRun Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return RunProgram("/usr/bin/tmux", args, {}, "", std::chrono::seconds(20));
  }
  std::string socket_;
  std::string target_ = "t";
};

}  // namespace vscm::testing_util
