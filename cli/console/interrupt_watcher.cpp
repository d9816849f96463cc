#include "cli/console/interrupt_watcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vscm {

namespace {

// The owner's wake-up of the watcher when it stops, sent to the watcher's thread alone.
int WakeSignal() { return SIGRTMIN; }

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The watched signals and the wake-up.
sigset_t WaitedSignals() {
  sigset_t set = WatchedSignals();
  sigaddset(&set, WakeSignal());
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
  const sigset_t set = WaitedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatcher::~InterruptWatcher() {
  stop_ = true;
  if (!thread_.joinable()) return;
  // Ends the watcher's wait at once (it stays pending for that thread until its wait takes it),
  // so that the process exits as soon as its command is done.
  pthread_kill(thread_.native_handle(), WakeSignal());
  thread_.join();
}

void InterruptWatcher::SetHandler(Handler handler) {
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

void InterruptWatcher::Start() {
  if (thread_.joinable()) return;
  // The thread inherits the mask: the wake-up must never reach it unblocked.
  BlockSignals();
  thread_ = std::thread([this] { Run(); });
}

void InterruptWatcher::Run() {
  const sigset_t set = WaitedSignals();
  while (!stop_) {
    // Sliced as well, so that a lost wake-up still lets the owner join us.
    const timespec slice{0, 100'000'000};
    const int signal = ::sigtimedwait(&set, nullptr, &slice);
    if (signal < 0 || signal == WakeSignal()) continue;  // timeout, EINTR or the wake-up
    Handler handler;
    {
      MutexLock lock(mu_);
      handler = handler_;
    }
    if (!handler || handler(signal) == Action::kDefault) TakeDefaultCourse(signal);
  }
}

}  // namespace vscm
