// Named mutexes exclude every other handle of the same name, in this process and in others;
// an owner that dies holding one leaves it abandoned, which the next owner is told once.
#include "workspace/locking/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir_test_util.h"
#include "workspace/locking/workspace_mutex_table.h"

namespace vscm::testing {
namespace {

using namespace std::chrono_literals;
using testing_util::TempDir;
using Wait = NamedMutex::WaitResult;

TEST(NamedMutexTest, TwoHandlesOfOneNameExcludeEachOther) {
  TempDir dir;
  const auto file = dir / "Locks/ws.lock";
  auto a = NamedMutex::Open("Global\\ws", file);
  auto b = NamedMutex::Open("Global\\ws", file);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a->Wait(0ms), Wait::kAcquired);
  EXPECT_EQ(*b->Wait(30ms), Wait::kTimedOut);
  a->Release();
  EXPECT_EQ(*b->Wait(0ms), Wait::kAcquired);  // a clean release is not an abandonment
  EXPECT_EQ(*a->Wait(0ms), Wait::kTimedOut);
  b->Release();
  EXPECT_EQ(*a->Wait(0ms), Wait::kAcquired);
  EXPECT_FALSE(a->Wait(0ms).ok());  // a handle does not take its own mutex twice
}

TEST(NamedMutexTest, AnOwnerKilledWhileHoldingLeavesItAbandoned) {
  TempDir dir;
  const auto file = dir / "ws.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto m = NamedMutex::Open("Global\\ws", file);
    if (!m.ok() || *m->Wait(5s) != Wait::kAcquired) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  auto m = NamedMutex::Open("Global\\ws", file);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m->Wait(20ms), Wait::kTimedOut);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(*m->Wait(5s), Wait::kAbandoned);
  m->Release();
  EXPECT_EQ(*m->Wait(0ms), Wait::kAcquired);  // told once; the mark is gone
}

TEST(NamedMutexTest, InUseMarksAreSeenWhileTheyLast) {
  TempDir dir;
  const auto file = dir / "Locks/lifetime.lock";
  EXPECT_FALSE(InUseMark::IsMarked(file));  // no file: nothing loaded
  {
    auto first = InUseMark::Create(file);
    auto second = InUseMark::Create(file);  // marks coexist
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_TRUE(InUseMark::IsMarked(file));
    first = InUseMark::Create(dir / "other.lock");
    EXPECT_TRUE(InUseMark::IsMarked(file));
  }
  EXPECT_FALSE(InUseMark::IsMarked(file));
}

TEST(WorkspaceMutexTableTest, LifetimeNamesCleanEachPart) {
  struct Case {
    const char* user;
    const char* guid;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {" a b/c ", "", "desk", "Global\\VSCM_WS_LIFETIME__a_b_c__unknown__desk"},
      {"", "  ", "\t", "Global\\VSCM_WS_LIFETIME__unknown__unknown__unknown"},
      {"bob", "3f2504e0-4f89", " my ws#2 ",
       "Global\\VSCM_WS_LIFETIME__bob__3f2504e0-4f89__my_ws_2"},
      {"a.b_c-d", "G", "x\\y", "Global\\VSCM_WS_LIFETIME__a.b_c-d__G__x_y"},
      // One '_' per character, not per byte; a character beyond the BMP counts as two.
      {"\xC3\xA9ve", "g", "n\xF0\x9F\x98\x80", "Global\\VSCM_WS_LIFETIME___ve__g__n__"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetWorkspaceLifetimeMutexName(c.user, c.guid, c.name), c.want) << c.user;
  }
  const auto table = WorkspaceMutexTable::For("/d/workspaces/my desk/Locks", "bob", "G", "my desk");
  EXPECT_EQ(table.WorkMutexName, "Global\\my desk");
  EXPECT_EQ(table.WorkMutexFile, "/d/workspaces/my desk/Locks/my desk.lock");
  EXPECT_EQ(table.LifetimeMutexFile,
            "/d/workspaces/my desk/Locks/VSCM_WS_LIFETIME__bob__G__my_desk.lock");
}

}  // namespace
}  // namespace vscm::testing
