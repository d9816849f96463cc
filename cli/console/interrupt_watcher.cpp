#include "cli/console/interrupt_watcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vscm {

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Lets the signal do what it would have done without us: end the process.
[[noreturn]] void TakeDefaultCourse(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only when the default course did not end the process
}

}  // namespace

void InterruptWatcher::BlockSignals() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatcher::~InterruptWatcher() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void InterruptWatcher::SetHandler(Handler handler) {
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

void InterruptWatcher::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void InterruptWatcher::Run() {
  const sigset_t set = WatchedSignals();
  while (!stop_) {
    const timespec slice{0, 100'000'000};  // short, so that the owner can join us
    const int signal = ::sigtimedwait(&set, nullptr, &slice);
    if (signal < 0) continue;  // timeout or EINTR
    Handler handler;
    {
      MutexLock lock(mu_);
      handler = handler_;
    }
    if (!handler || handler(signal) == Action::kDefault) TakeDefaultCourse(signal);
  }
}

}  // namespace vscm
