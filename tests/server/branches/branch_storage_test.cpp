// Branch storage: where changelists and their digests lie, rebuilding a lost digest, the order
// of buckets, inheritance from a parent up to a changelist, and attachment metadata.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/files/file_persistence.h"
#include "tests/server/branches/branch_test_util.h"

namespace vscm {
namespace {
using testing_util::BranchWorld;
using testing_util::CLOp;
using testing_util::MakeCL;
namespace fs = std::filesystem;

// Lists the ids in the order in which the branch keeps its changelists, which the tests expect to
// be ascending whatever the order of adding or loading.
std::vector<uint64_t> Ids(const Branch& b) {
  std::vector<uint64_t> ids;
  for (const auto& [id, cl] : b.ChangeLists()) ids.push_back(id);
  return ids;
}

TEST(BranchStorageTest, ChangeListsAndMetadataLieInTheirBuckets) {
  struct Case {
    uint64_t id;
    const char* file;
    const char* digest;
    const char* metadata;
  };
  // Changelists lie under id / 1000 and then id / 100, metadata under id / 1000 and then the
  // hundreds digit alone: 56789 gives 56/567 for the one and 56/7 for the other. The digest
  // belongs to the thousand, so the three ids fall into three buckets with one entry each.
  const Case cases[] = {
      {999, "ChangeLists/0/9/999.json", "ChangeLists/0/digest.json",
       "ChangeListMetadata/0/9/999.json"},
      {1000, "ChangeLists/1/10/1000.json", "ChangeLists/1/digest.json",
       "ChangeListMetadata/1/0/1000.json"},
      {56789, "ChangeLists/56/567/56789.json", "ChangeLists/56/digest.json",
       "ChangeListMetadata/56/7/56789.json"},
  };
  BranchWorld world;
  auto branch = world.Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto cl = MakeCL(c.id, {CLOp("add", "/f" + std::to_string(c.id))});
    branch->AddChangeList(cl);
    ASSERT_TRUE(branch->SaveChangeList(*cl, /*rebuild_digest=*/true));
    // The file is written even though this changelist has no attachments.
    branch->SaveChangeListMetadataForCL(c.id);
    EXPECT_TRUE(fs::is_regular_file(world.BranchFolder() / c.file));
    EXPECT_TRUE(fs::is_regular_file(world.BranchFolder() / c.metadata));
    auto digest = Utils::LoadAndDeserializeFromFile<std::vector<ChangeList>>(
        world.BranchFolder() / c.digest, nullptr, false);
    ASSERT_TRUE(digest);
    ASSERT_EQ(digest->size(), 1u);
    EXPECT_EQ(digest->front().Id, c.id);
  }
  // A second branch on the same folder stands for a restart: it knows only what was saved. The
  // three changelists add different files, hence three file entries.
  auto again = world.Make();
  EXPECT_EQ(Ids(*again), (std::vector<uint64_t>{999, 1000, 56789}));
  EXPECT_EQ(again->FileEntryCount(), 3u);
  EXPECT_EQ(again->HighestChangeListId(), 56789u);
}

TEST(BranchStorageTest, LostDigestIsRebuiltAndBucketsLoadInNumericOrder) {
  BranchWorld world;
  {
    auto branch = world.Make();
    // Bucket 2 adds the file, bucket 10 edits it: read the other way round, the edit would find
    // no file.
    auto add = MakeCL(2001, {CLOp("add", "/a.txt")});
    auto other = MakeCL(2002, {CLOp("add", "/b.txt")});
    // Compared as text, "10" would come before "2", so the folder names have to be ordered as
    // numbers.
    auto edit = MakeCL(10001, {CLOp("edit", "/a.txt", 2)});
    for (const auto& cl : {add, other, edit}) {
      branch->AddChangeList(cl);
      ASSERT_TRUE(branch->SaveChangeList(*cl, true));
    }
  }
  const fs::path digest = world.BranchFolder() / "ChangeLists/2/digest.json";
  fs::remove(digest);
  // Two things the load has to pass over: a folder whose name is not a number, and a half-written
  // temporary file among the changelists. Neither may stop the load or get into the rebuilt
  // digest.
  fs::create_directories(world.BranchFolder() / "ChangeLists/notes");
  testing_util::WriteFile(world.BranchFolder() / "ChangeLists/2/20/2003.json.tmp", "{ torn");

  auto branch = world.Make();
  EXPECT_EQ(Ids(*branch), (std::vector<uint64_t>{2001, 2002, 10001}));
  EXPECT_EQ(branch->FindFileEntry(Utils::GenerateUID("/a.txt"))->OperationCount(), 2u);
  // Loading the branch also writes the missing digest back to disk, with the two changelists of
  // bucket 2 only.
  auto rebuilt = Utils::LoadAndDeserializeFromFile<std::vector<ChangeList>>(digest, nullptr, false);
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->size(), 2u);
  EXPECT_EQ(rebuilt->at(0).Id, 2001u);

  // A digest that lists a changelist twice loads it once.
  std::vector<ChangeList> twice = {*MakeCL(3001, {CLOp("add", "/c.txt")}),
                                   *MakeCL(3001, {CLOp("add", "/c.txt")})};
  // Bucket 3 gets a digest but no changelist files, so 3001 can come only from the digest. Applied
  // twice, it would leave two operations on /c.txt instead of one.
  fs::create_directories(world.BranchFolder() / "ChangeLists/3");
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(
                  twice, world.BranchFolder() / "ChangeLists/3/digest.json", nullptr, true)
                  .ok());
  auto third = world.Make();
  EXPECT_EQ(Ids(*third), (std::vector<uint64_t>{2001, 2002, 3001, 10001}));
  EXPECT_EQ(third->FindFileEntry(Utils::GenerateUID("/c.txt"))->OperationCount(), 1u);
}

TEST(BranchStorageTest, ChildInheritsTheParentUpToItsChangeList) {
  BranchWorld world;
  auto parent = world.Make();
  // Eleven changelists, 1000 to 2000 in steps of 100, each adding one revision to /p.txt: 1000
  // makes revision 1, 1500 revision 6 and 2000 revision 11.
  for (uint64_t id = 1000; id <= 2000; id += 100) {
    parent->AddChangeList(MakeCL(id, {CLOp(id == 1000 ? "add" : "edit", "/p.txt",
                                           static_cast<uint32_t>((id - 1000) / 100 + 1))}));
  }
  struct Case {
    uint64_t clid;
    size_t inherited;
    uint64_t highest;
  };
  // The bound is inclusive: 1500 inherits 1000 to 1500, six in all, and 1000 inherits just itself.
  // 999 lies below the first changelist and inherits nothing.
  const Case cases[] = {{1500, 6, 1500}, {999, 0, 0}, {2000, 11, 2000}, {1000, 1, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clid);
    const std::string name = "dev" + std::to_string(c.clid);
    {
      auto child = world.Make(name, parent.get(), c.clid);
      auto own = MakeCL(5000, {CLOp("add", "/own.txt")});
      child->AddChangeList(own);
      // Only the child's own changelist is saved in its folder. The inherited ones are taken from
      // the parent again when the child is made anew below.
      ASSERT_TRUE(child->SaveChangeList(*own, true));
    }
    // Restarted, the child holds the inherited part and its own changelist.
    auto child = world.Make(name, parent.get(), c.clid);
    EXPECT_EQ(child->ChangeLists().size(), c.inherited + 1);
    EXPECT_EQ(child->ChangeLists().count(c.clid), c.inherited > 0 ? 1u : 0u);
    EXPECT_EQ(child->ChangeLists().count(c.clid + 100), 0u);
    const FileEntry* p = child->FindFileEntry(Utils::GenerateUID("/p.txt"));
    // Without inherited changelists the child has no entry for /p.txt at all, and the null pointer
    // counts as zero operations.
    EXPECT_EQ(p ? p->OperationCount() : 0u, c.inherited);
    if (c.inherited > 0) {
      // Shared, not copied.
      EXPECT_EQ(child->ChangeLists().at(1000).get(), parent->ChangeLists().at(1000).get());
    }
  }
}

// An obliterating delete marks the earlier revisions of the file as well. Inherited changelists
// are shared with the parent, so the child has to swap in its own copies before it marks them, or
// the parent's history would change too.
TEST(BranchStorageTest, ObliterateInAChildLeavesTheParentAlone) {
  BranchWorld world;
  auto parent = world.Make();
  parent->AddChangeList(MakeCL(1001, {CLOp("add", "/x.txt")}));
  parent->AddChangeList(MakeCL(1002, {CLOp("edit", "/x.txt", 2)}));
  auto child = world.Make("dev", parent.get(), 1002);
  auto gone = CLOp("delete", "/x.txt", 3);
  gone.Obliterate = true;
  child->AddChangeList(MakeCL(3001, {gone}));

  const FileEntry* mine = child->FindFileEntry(Utils::GenerateUID("/x.txt"));
  // Revisions count from 1; the third is the delete itself.
  for (size_t r = 1; r <= 3; ++r) EXPECT_TRUE(mine->Operation(r)->Obliterate) << r;
  for (const auto& [id, cl] : parent->ChangeLists()) EXPECT_FALSE(cl->O->at(0).Obliterate) << id;
  EXPECT_NE(child->ChangeLists().at(1001).get(), parent->ChangeLists().at(1001).get());
  EXPECT_TRUE(child->ChangeLists().at(1001)->O->at(0).Obliterate);
  // The file entry has to point into the child's copy. A pointer left on the shared changelist
  // would lead back to the parent's unmarked operation.
  EXPECT_EQ(mine->Operation(1)->OwnerChangeList, child->ChangeLists().at(1001).get());
}

TEST(BranchStorageTest, AttachmentMetadataLoads) {
  BranchWorld world;
  ChangeListAttachment dated;
  dated.CLID = 1234;
  dated.Key = "  Notes.TXT ";
  // Keys are trimmed and put in lower case on loading, so this one is found as "notes.txt". A zero
  // time stamp means none was recorded, and the file's modification time takes its place.
  dated.Timestamp = 0;
  ChangeListAttachment bad = dated;
  // The slash makes the key invalid; this record is dropped while the others in the same file
  // still load.
  bad.Key = "bad/key";
  ChangeListAttachment elsewhere = dated;
  elsewhere.CLID = 77;  // the record's id decides, not the file's name
  elsewhere.Key = "log";
  elsewhere.Timestamp = 5;
  const fs::path file = world.BranchFolder() / "ChangeListMetadata/1/2/1234.json";
  fs::create_directories(file.parent_path());
  // Written before the branch is made, because the metadata is read while the branch loads.
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(ChangeListAttachmentList{dated, bad, elsewhere}, file,
                                            nullptr, true)
                  .ok());
  auto branch = world.Make();
  auto all = branch->Attachments();
  // The size is checked first, since the [] used below would itself add an empty entry for a
  // missing id. Three records leave two ids, 1234 and 77.
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(all[1234].size(), 1u);
  const ChangeListAttachment& a = all[1234].begin()->second;
  EXPECT_EQ(a.Key, "notes.txt");
  // Within a day of now: the file's modification time.
  const uint64_t now = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  EXPECT_GT(a.Timestamp, now - static_cast<uint64_t>(kTicksPerDay));
  EXPECT_LE(a.Timestamp, now);
  // A time stamp other than zero is kept as it was stored.
  EXPECT_EQ(all[77].at("log").Timestamp, 5u);
}

}  // namespace
}  // namespace vscm
