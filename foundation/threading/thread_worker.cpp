/*
 * Runs queued items one by one on a single background thread. AddTask and Stop change the queue
 * and the stopping flag under one mutex, then wake ThreadUpdate, which takes items until the flag
 * is set and the queue is empty. Since AddTask refuses items once the flag is set, the final drain
 * comes to an end.
 */
#include "foundation/threading/thread_worker.h"

#include <pthread.h>

#include <exception>

#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"

namespace vscm {

void SetCurrentThreadName(const std::string& name) {
  // Linux refuses a longer name instead of shortening it, so it is cut here.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

ThreadWorker::ThreadWorker(std::string name)
    : name_(std::move(name)), thread_([this] { ThreadUpdate(); }) {}

ThreadWorker::~ThreadWorker() { Stop(); }

bool ThreadWorker::AddTask(Task task) {
  {
    MutexLock lock(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void ThreadWorker::Stop() {
  VSCM_CHECK(std::this_thread::get_id() != thread_.get_id());  // an item cannot wait for itself
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ThreadWorker::ThreadUpdate() {
  SetCurrentThreadName(name_);
  for (;;) {
    Task task;
    {
      MutexLock lock(mu_);
      wake_.wait(lock.native(),
                 [this]() VSCM_REQUIRES(mu_) { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and the queue is drained
      // Moved out so that it runs after the lock is released; an item may therefore call AddTask
      // on its own worker.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Items handle their own failures; one that throws anyway must not end the worker.
    try {
      if (task) task();
    } catch (const std::exception& e) {
      LogManager::GetLogger(name_).Error("Unhandled exception in a work item of '" + name_ +
                                         "': " + e.what());
    } catch (...) {
      LogManager::GetLogger(name_).Error("Unhandled exception in a work item of '" + name_ + "'");
    }
  }
}

}  // namespace vscm
