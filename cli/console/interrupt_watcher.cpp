#include "cli/console/interrupt_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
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
  if (stop_fd_.valid()) {
    const uint64_t one = 1;
    (void)!::write(stop_fd_.get(), &one, sizeof(one));
  }
  if (thread_.joinable()) thread_.join();
}

void InterruptWatcher::SetHandler(Handler handler) {
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

void InterruptWatcher::Start() {
  if (thread_.joinable()) return;
  const sigset_t set = WatchedSignals();
  signal_fd_ = internal::UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
  stop_fd_ = internal::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!signal_fd_.valid() || !stop_fd_.valid()) {
    signal_fd_.Reset();
    stop_fd_.Reset();
  }
  thread_ = std::thread([this] { Run(); });
}

void InterruptWatcher::Run() {
  if (!signal_fd_.valid()) return RunInSlices();
  while (!stop_) {
    pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return RunInSlices();
    }
    if (stop_ || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signal_fd_.get(), &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
      continue;
    }
    Handle(static_cast<int>(info.ssi_signo));
  }
}

void InterruptWatcher::RunInSlices() {
  const sigset_t set = WatchedSignals();
  while (!stop_) {
    const timespec slice{0, 100'000'000};
    const int signal = ::sigtimedwait(&set, nullptr, &slice);
    if (signal < 0) continue;  // timeout or EINTR
    Handle(signal);
  }
}

void InterruptWatcher::Handle(int signal) {
  Handler handler;
  {
    MutexLock lock(mu_);
    handler = handler_;
  }
  if (!handler || handler(signal) == Action::kDefault) TakeDefaultCourse(signal);
}

}  // namespace vscm
