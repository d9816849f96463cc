/*
 * Runs a real file watcher on temporary folders and waits for what it reports. The first test logs
 * the events as text and checks that folders created or moved after the start are still followed.
 * The second fills the kernel's queue before the watcher reads, then passes the events through the
 * router, which has to answer the loss with a recursive reconcile of the root. That request is run
 * by hand to show that it finds a file whose events were dropped. Callbacks can arrive while a
 * test is polling, so what they collect is guarded by a mutex.
 */
#include "workspace/watcher/file_watcher.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/ignore/ignore_test_util.h"
#include "workspace/reconcile/workspace_reconciler.h"
#include "workspace/watcher/watcher_event_router.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;
using testing_util::WriteFile;

// What a watcher reported, as "kind path" lines.
class EventLog {
 public:
  // The callbacks capture this, so the log must outlive the watcher; declaring it first in the
  // test ensures that.
  FileWatcher::Handlers Handlers() {
    FileWatcher::Handlers h;
    h.created = [this](const std::string& p) { Add("created " + p); };
    h.changed = [this](const std::string& p) { Add("changed " + p); };
    h.deleted = [this](const std::string& p) { Add("deleted " + p); };
    h.renamed = [this](const std::string& a, const std::string& b) {
      Add("renamed " + a + " " + b);
    };
    h.overflow = [this] { Add("overflow"); };
    return h;
  }
  // Polls until the line turns up. Lines are not consumed, so neither order nor repeats are
  // checked.
  bool Saw(const std::string& line) {
    return WaitFor([&] {
      // Taken anew for each try, so that Add can get in between.
      std::lock_guard lock(mu_);
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(FileWatcherTest, ReportsChangesInFoldersMadeWhileWatching) {
  TempDir dir;
  const std::string root = (dir / "root").string();
  WriteFile(root + "/old/a.txt", "a");
  EventLog log;
  auto watcher = FileWatcher::Create(root, log.Handlers());
  ASSERT_TRUE(watcher.ok()) << watcher.status().message();
  (*watcher)->Start();

  WriteFile(root + "/old/b.txt", "b");
  EXPECT_TRUE(log.Saw("changed " + root + "/old/b.txt"));
  fs::create_directories(root + "/new/deeper");
  // The file may be written before the new folders are being watched, so it must be found either
  // way.
  WriteFile(root + "/new/deeper/c.txt", "c");
  EXPECT_TRUE(log.Saw("changed " + root + "/new/deeper/c.txt"));
  fs::rename(root + "/old/a.txt", root + "/new/a2.txt");
  EXPECT_TRUE(log.Saw("renamed " + root + "/old/a.txt " + root + "/new/a2.txt"));
  // A moved folder's watch follows it.
  fs::rename(root + "/new", root + "/moved");
  WriteFile(root + "/moved/deeper/d.txt", "d");
  // The path must carry the folder's new name, although deeper itself was not renamed.
  EXPECT_TRUE(log.Saw("changed " + root + "/moved/deeper/d.txt"));
  fs::remove(root + "/old/b.txt");
  EXPECT_TRUE(log.Saw("deleted " + root + "/old/b.txt"));
}

// Fills the kernel queue of a watcher that does not read yet: alternating attribute changes of
// two files, which the kernel cannot merge.
void Flood(const std::string& folder, int events) {
  WriteFile(folder + "/f0", "0");
  WriteFile(folder + "/f1", "1");
  // The kernel drops an event equal to the last one queued, so the files take turns: f0, f1, f0,
  // f1.
  for (int i = 0; i < events; ++i) {
    ASSERT_EQ(::utime((folder + "/f" + std::to_string(i % 2)).c_str(), nullptr), 0);
  }
}

// Answers 0 when the limit can't be read, which makes the test skip.
int MaxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  int value = 0;
  in >> value;
  return value;
}

TEST(FileWatcherTest, AnOverflowEndsInAFullReconcileThatFindsTheLostChange) {
  const int limit = MaxQueuedEvents();
  if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "inotify queue of " << limit << " events";
  TempDir dir;
  IgnoreHarness ws(dir.path());
  ws.Load({{"Game", "main", ""}});
  std::vector<std::shared_ptr<Request>> queued;
  std::mutex queued_mu;
  std::vector<std::string> files;
  WatcherEventRouter router(ws.model.root, ws.model.links,
                            {[&](const std::string& name) {
                               std::lock_guard lock(queued_mu);
                               files.push_back(name);
                             },
                             [&](std::shared_ptr<Request> r) {
                               std::lock_guard lock(queued_mu);
                               queued.push_back(std::move(r));
                             },
                             nullptr},
                            &ModelHarness::Logger());
  auto watcher = FileWatcher::Create(ws.model.root, router.Handlers());
  ASSERT_TRUE(watcher.ok());
  fs::create_directories(ws.model.root + "/noise");
  // The watcher exists but hasn't started, so events pile up unread; ten more than the limit is
  // enough to overflow.
  Flood(ws.model.root, limit + 10);
  // Made while the queue is full: its own events are lost.
  WriteFile(ws.model.root + "/src/lost.c", "written during the flood");
  (*watcher)->Start();

  std::shared_ptr<RequestReconcileDirectory> full;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(queued_mu);
    for (const auto& r : queued) {
      auto* d = dynamic_cast<RequestReconcileDirectory*>(r.get());
      // Only a recursive request for the root covers the loss; smaller reconciles from surviving
      // events are passed over.
      if (d && d->Path == ws.model.root && d->Recursive) {
        full = std::static_pointer_cast<RequestReconcileDirectory>(r);
      }
    }
    return full != nullptr;
  }));
  // Stops the watcher before the reconciler works on the index that the router also uses.
  watcher->reset();
  // The worker runs the full reconcile (sub-directories inline here).
  WorkspaceReconciler reconciler(ws.model.root, ws.model.index, ws.loader, nullptr);
  // The reconciler was built with nullptr as its last argument, so it must descend by itself.
  full->QueueSubdirectories = false;
  reconciler.ReconcileDirectory(*full);
  WorkspaceFile* lost = ws.model.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/src/lost.c"));
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->Has(WorkspaceFileFlag::HintExtra));
}

}  // namespace
}  // namespace vscm::testing
