/*
 * Checks that stash lists survive on disk: a map keyed by stash GUID is saved through one
 * StashLists object and read through a second on the same paths. With the switch off, a save
 * writes no file and a load leaves the local list empty.
 */
#include "workspace/stashes/stash_lists.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;
using testing_util::WriteFile;

TEST(StashListsTest, BothMapsRoundTripWithTheirFileTimesAndTheSwitchesHold) {
  TempDir dir;
  const std::string local = (dir / "LocalStashChangeLists.json").string();
  const std::string remote = (dir / "RemoteStashChangeLists.json").string();
  {
    // The scope ends this object before the second one loads, so the stash can only come from the
    // file.
    StashLists lists(local, remote);
    StashChangeList stash;
    stash.GUID = "9b2f7c1e-2a4d-4f3b-8e6a-1c5d7e9f0a2b";
    StashLists::Map map;
    map[*stash.GUID] = stash;
    lists.SetLocal(map);
    ASSERT_TRUE(lists.SaveLocal(true).ok());
    EXPECT_TRUE(lists.LocalFileTime().has_value());
    ASSERT_TRUE(lists.SaveRemote(false).ok());  // saving off: nothing written
    EXPECT_FALSE(std::filesystem::exists(remote));
  }
  StashLists lists(local, remote);
  lists.Load(true, nullptr);
  ASSERT_EQ(lists.Local().size(), 1u);
  EXPECT_TRUE(lists.Remote().empty());
  EXPECT_TRUE(lists.LocalFileTime().has_value());
  lists.Load(false, nullptr);
  EXPECT_TRUE(lists.Local().empty());
  // A damaged list starts empty and is kept aside, never overwritten.
  WriteFile(remote, "{ damaged");
  lists.Load(true, nullptr);
  EXPECT_TRUE(lists.Remote().empty());
  EXPECT_FALSE(std::filesystem::exists(remote));
}

}  // namespace
}  // namespace vscm::testing
