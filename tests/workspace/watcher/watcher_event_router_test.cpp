/*
 * Feeds file events to a WatcherEventRouter from a table of cases and checks the work that each
 * one queues. The fixture loads a root link and one at /engine, and hands the router callbacks
 * that turn queued files, directory reconciles and ignore-rules reloads into text lines in one
 * list. Each case fires its event, then Take() empties the list, so a case sees just its own
 * lines. One router serves the whole table, so the reload count at the end adds up over the cases.
 */
#include "workspace/watcher/watcher_event_router.h"

#include <gtest/gtest.h>

#include "tests/workspace/history/history_test_util.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;
using testing_util::WriteFile;

class WatcherEventRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.LoadLinks({{"Game", "main", ""}, {"Engine", "main", "/engine"}});
    WriteFile(model_.root + "/src/main.c", "x");
    WriteFile(model_.root + "/src/Makefile", "x");
  }
  // What the router queued, as "file <name>", "dir <path> <recursive>" and "reload" lines.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    // The swap leaves lines_ empty, so the next case starts from nothing.
    lines.swap(lines_);
    return lines;
  }
  std::string R(const std::string& name) const { return model_.root + name; }

  TempDir dir_;
  ModelHarness model_{dir_.path()};
  std::vector<std::string> lines_;
  bool paused_ = false;
  // Declared last because members are built in order and this initializer reads model_. It is also
  // destroyed first, while lines_ and paused_, which its callbacks use, still exist.
  WatcherEventRouter router_{
      model_.root,
      model_.links,
      {[this](const std::string& name) { lines_.push_back("file " + name); },
       [this](std::shared_ptr<Request> request) {
         if (auto* d = dynamic_cast<RequestReconcileDirectory*>(request.get())) {
           // Cutting the root off leaves an empty path for the root itself, hence the two spaces
           // in the overflow case's "dir  recursive".
           lines_.push_back("dir " + d->Path.substr(model_.root.size()) +
                            (d->Recursive ? " recursive" : ""));
         } else if (request->Kind() == RequestKind::ReloadIgnoreRules) {
           lines_.push_back("reload");
         }
       },
       [this] { return paused_; }},
      &ModelHarness::Logger()};
};

TEST_F(WatcherEventRouterTest, EventsBecomeTheRightWork) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void()> event;
    V queued;
  };
  const Case cases[] = {
      {"created: nothing by itself", [&] { router_.OnFileCreated(R("/src/main.c")); }, V{}},
      {"changed file", [&] { router_.OnFileChanged(R("/src/main.c")); }, V{"file /src/main.c"}},
      {"changed file without extension", [&] { router_.OnFileChanged(R("/src/Makefile")); },
       V{"dir /src"}},
      {"deleted with extension", [&] { router_.OnFileDeleted(R("/src/gone.c")); },
       V{"file /src/gone.c"}},
      {"deleted without extension", [&] { router_.OnFileDeleted(R("/src/Makefile")); },
       V{"dir /src recursive"}},
      {"renamed: both, old first", [&] { router_.OnFileRenamed(R("/src/a.txt"), R("/src/b.txt")); },
       V{"file /src/a.txt", "file /src/b.txt"}},
      {"root ignore file, any case", [&] { router_.OnFileChanged(R("/.VSCMignore")); },
       V{"reload"}},
      {"nested link's ignore file", [&] { router_.OnFileCreated(R("/engine/.vscmignore")); },
       V{"reload"}},
      {"ignore file in a sub-folder is a plain file",
       [&] { router_.OnFileDeleted(R("/src/.vscmignore")); }, V{"file /src/.vscmignore"}},
      {"overflow", [&] { router_.OnOverflow(); }, V{"dir  recursive"}},
      {"paused",
       [&] {
         // Reset within the same case, since router_ reads this flag through its callback.
         paused_ = true;
         router_.OnFileChanged(R("/src/main.c"));
         router_.OnOverflow();
         paused_ = false;
       },
       V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.event();
    EXPECT_EQ(Take(), c.queued);
  }
  // The root's and the nested link's ignore files count; the one in /src does not.
  EXPECT_EQ(router_.IgnoreRulesReloadCount(), 2);
  EXPECT_EQ(CountLogLines("Detected changed .vscmignore at '/.VSCMignore' for repository 'Game'. "
                          "Scheduling ignore-rules reload. Count=1"),
            1);
}

}  // namespace
}  // namespace vscm::testing
