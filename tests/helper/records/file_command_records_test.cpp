// File command records: the parameters of marking, moving, reverting, saving and syncing, the
// five file-operation results with their state map keyed by WUID, and the reconcile status.
#include "helper/records/file_command_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

// RepositoryFileOps is present from the start, but the state map is not and has to be created
// before inserting. The keys go in as 42, the largest 64-bit value, then 3, an order that neither
// ascending nor descending sorting would give, so the expected text proves that insertion order is
// kept.
template <class T>
void FillOperationResult(T& r) {
  UERepositoryFileOperations link;
  link.UID = "7";
  r.RepositoryFileOps->push_back(link);
  r.FileStatesPerWUID.emplace();
  r.FileStatesPerWUID->insert_or_assign(42, 5);
  r.FileStatesPerWUID->insert_or_assign(18446744073709551615ull, -1);
  // A state of 0 is still written as "3":0; map values are not dropped for being zero.
  r.FileStatesPerWUID->insert_or_assign(3, 0);
}

// The map's keys are quoted because JSON member names are text, while the states stay signed
// numbers. The link's Ops was never touched and still appears as [].
constexpr const char* kOperationResult =
    R"({"RepositoryFileOps":[{"UID":"7","Ops":[]}],)"
    R"("FileStatesPerWUID":{"42":5,"18446744073709551615":-1,"3":0}})";

TEST(FileCommandRecordsTest, GoldenTable) {
  // Both edge cases are shared by the rows: an empty path inside Files must survive as "", and an
  // empty but assigned Directories must be written as []. The lambda is generic, so it fits any
  // record that has these two members.
  const auto paths = [](auto& p) {
    p.Files = std::vector<std::string>{"a.txt", ""};
    p.Directories = std::vector<std::string>{};
  };
  helper_golden::ExpectGoldenTable({
      Golden<MarkForAddParams>(
          "MarkForAddParams",
          [&](auto& p) {
            p.CLID = "3";
            paths(p);
          },
          R"({"CLID":"3","Files":["a.txt",""],"Directories":[]})"),
      Golden<MarkForDeleteParams>(
          "MarkForDeleteParams", [&](auto& p) { paths(p); },
          R"({"Files":["a.txt",""],"Directories":[]})"),
      Golden<MarkForEditParams>(
          "MarkForEditParams",
          [&](auto& p) {
            // The id is text, so "0" counts as a set value and is written, unlike the numeric Id
            // of 0 that a changelist view leaves out.
            p.CLID = "0";
            p.Lock = true;
            paths(p);
          },
          R"({"CLID":"0","Lock":true,"Files":["a.txt",""],"Directories":[]})"),
      Golden<MarkForEditParams>(
          "MarkForEditParams", [](auto& p) { p.CLID = "0"; }, R"({"CLID":"0"})"),
      Golden<MoveParams>(
          "MoveParams",
          [&](auto& p) {
            // The written order belongs to the record and not to the order of assignment: Files
            // and Directories stand between CLID and Destination.
            p.CLID = "1";
            paths(p);
            p.Destination = "b.txt";
          },
          R"({"CLID":"1","Files":["a.txt",""],"Directories":[],"Destination":"b.txt"})"),
      Golden<RevertParams>(
          "RevertParams",
          [&](auto& p) {
            paths(p);
            // CLID is not part of the expected text here, which starts directly with the paths.
            p.UnchangedOnly = true;
          },
          R"({"Files":["a.txt",""],"Directories":[],"UnchangedOnly":true})"),
      Golden<SaveParams>(
          "SaveParams",
          [](auto& p) {
            p.Lock = true;
            p.Files = std::vector<std::string>{"a"};
          },
          R"({"Lock":true,"Files":["a"]})"),
      Golden<ReconcileStatusParams>("ReconcileStatusParams", nullptr, "{}"),
      Golden<RefreshWorkspaceParams>("RefreshWorkspaceParams", nullptr, "{}"),
      Golden<SyncToRevisionParams>(
          "SyncToRevisionParams",
          [&](SyncToRevisionParams& p) {
            // In this record the paths come before CLID, the reverse of the marking records, so
            // expected texts cannot be copied from one to the other.
            paths(p);
            p.CLID = "12";
            p.Force = true;
            p.SyncOnlyFilesFromChangeList = true;
            p.SyncCurrent = true;
            p.SyncLatest = true;
            p.DestinationPath = "/out";
          },
          R"({"Files":["a.txt",""],"Directories":[],"CLID":"12","Force":true,)"
          R"("SyncOnlyFilesFromChangeList":true,"SyncCurrent":true,"SyncLatest":true,)"
          R"("DestinationPath":"/out"})"),
      Golden<MarkForAddResult>("MarkForAddResult", nullptr, R"({"RepositoryFileOps":[]})",
                               R"({"RepositoryFileOps":[]})"),
      Golden<MarkForAddResult>("MarkForAddResult", FillOperationResult<MarkForAddResult>,
                               kOperationResult, R"({"RepositoryFileOps":[]})"),
      Golden<MarkForDeleteResult>("MarkForDeleteResult", FillOperationResult<MarkForDeleteResult>,
                                  kOperationResult, R"({"RepositoryFileOps":[]})"),
      Golden<MarkForEditResult>("MarkForEditResult", FillOperationResult<MarkForEditResult>,
                                kOperationResult, R"({"RepositoryFileOps":[]})"),
      Golden<RervertResult>("RervertResult", FillOperationResult<RervertResult>, kOperationResult,
                            R"({"RepositoryFileOps":[]})"),
      Golden<SaveResult>(
          "SaveResult",
          [](SaveResult& r) {
            // With the list reset, the written text leaves it out, but reading starts from a
            // record that already has an empty one. That is why this row gives a separate
            // read-back text with "RepositoryFileOps":[].
            r.RepositoryFileOps.reset();
            // The map is created but stays empty and is written as {}, which differs from the
            // unfilled record, where it does not appear at all.
            r.FileStatesPerWUID.emplace();
            r.Code = ResultCode::Failed;
            r.Msg = "no files or directories were specified.";
          },
          R"({"FileStatesPerWUID":{},"Code":4294967295,)"
          R"("Msg":"no files or directories were specified."})",
          R"({"RepositoryFileOps":[]})")
          .ReadsBackAs(R"({"RepositoryFileOps":[],"FileStatesPerWUID":{},"Code":4294967295,)"
                       R"("Msg":"no files or directories were specified."})"),
      Golden<ReconcileStatusResult>("ReconcileStatusResult", nullptr, R"({"Files":[]})",
                                    R"({"Files":[]})"),
      Golden<ReconcileStatusResult>(
          "ReconcileStatusResult",
          [](ReconcileStatusResult& r) {
            // The counts are plain members and are not worked out from Files: MissingCount is
            // written as 2 although no entry below is marked missing.
            r.ModifiedCount = 1;
            r.MissingCount = 2;
            r.ExtraCount = 3;
            r.NotLatestCount = 4;
            // This reference must not be used after the next emplace_back, which may move the
            // elements; all of its members are set before that.
            auto& f = r.Files->emplace_back();
            f.File = "a.txt";
            f.Modified = true;
            f.CurrentRevision = 3;
            f.LatestRevision = 4;
            // An entry with nothing set is written as {}, so unset flags and revisions are left
            // out instead of appearing as false or 0.
            r.Files->emplace_back();
          },
          R"({"ModifiedCount":1,"MissingCount":2,"ExtraCount":3,"NotLatestCount":4,)"
          R"("Files":[{"File":"a.txt","Modified":true,"CurrentRevision":3,"LatestRevision":4},{}]})",
          R"({"Files":[]})"),
      Golden<ReconcileStatusResult::FileStatus>(
          "FileStatus",
          [](ReconcileStatusResult::FileStatus& f) {
            f.File = "f";
            // The chained assignment passes true from right to left, setting all four flags.
            f.Modified = f.Missing = f.Extra = f.NotLatest = true;
            // Revisions are signed: -1 and 9223372036854775807, the largest signed 64-bit value,
            // must both come through unchanged.
            f.CurrentRevision = -1;
            f.LatestRevision = 9223372036854775807;
          },
          R"({"File":"f","Modified":true,"Missing":true,"Extra":true,"NotLatest":true,)"
          R"("CurrentRevision":-1,"LatestRevision":9223372036854775807})"),
      // What the walks left alone: a link, and a case-only twin with the file it twins.
      Golden<ReconcileStatusResult>(
          "ReconcileStatusResult",
          [](ReconcileStatusResult& r) {
            // These two counts are written after Files, whereas the four counts in the row above
            // come before it.
            r.SkippedLinkCount = 1;
            r.CaseOnlyTwinCount = 1;
            r.Files->emplace_back().File = "/link";
            // back() means the entry just added, so each extra member has to be set before the
            // next emplace_back.
            r.Files->back().Link = true;
            r.Files->emplace_back().File = "/tw/twin.txt";
            r.Files->back().TwinOf = "/tw/Twin.txt";
          },
          R"({"Files":[{"File":"/link","Link":true},)"
          R"({"File":"/tw/twin.txt","TwinOf":"/tw/Twin.txt"}],)"
          R"("SkippedLinkCount":1,"CaseOnlyTwinCount":1})",
          R"({"Files":[]})"),
  });
}

TEST(FileCommandRecordsTest, TheStateMapIsKeyedByDecimalWUIDs) {
  const auto r = ReadJson<MarkForAddResult>(R"({"FileStatesPerWUID":{"42":5,"7":1}})");
  ASSERT_TRUE(r.FileStatesPerWUID.has_value());
  // The key "42" is turned into a number while reading, so the lookup uses the integer and not its
  // text.
  EXPECT_EQ(*r.FileStatesPerWUID->Find(42), 5);
  // Entries keep the order in which they came.
  EXPECT_EQ(WriteJson(r), R"({"RepositoryFileOps":[],"FileStatesPerWUID":{"42":5,"7":1}})");
  // The first three texts have bad keys: not a number, negative, and one past the largest 64-bit
  // value. The fourth has a quoted state, and the last gives an array where the map must be an
  // object.
  for (const char* bad : {R"({"FileStatesPerWUID":{"x":1}})", R"({"FileStatesPerWUID":{"-1":1}})",
                          R"({"FileStatesPerWUID":{"18446744073709551616":1}})",
                          R"({"FileStatesPerWUID":{"1":"1"}})", R"({"FileStatesPerWUID":[]})"}) {
    SCOPED_TRACE(bad);
    ExpectReadFails<MarkForEditResult>(bad);
  }
}

TEST(FileCommandRecordsTest, RecordsWithoutMembersTakeAnyObject) {
  // Unknown members of any shape, nested objects included, are skipped and do not come back when
  // the record is written.
  EXPECT_EQ(WriteJson(ReadJson<ReconcileStatusParams>(R"({"Files":["a"],"X":{"y":1}})")), "{}");
  EXPECT_EQ(WriteJson(ReadJson<RefreshWorkspaceParams>(R"({"CLID":"1"})")), "{}");
  // Having no members does not relax the outer shape: an array or a bare number still fails.
  ExpectReadFails<RefreshWorkspaceParams>("[]");
  ExpectReadFails<ReconcileStatusParams>("5");
}

}  // namespace
}  // namespace vscm
