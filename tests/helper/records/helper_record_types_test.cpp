// Every record of the helper's set by name: one table over all of them gives what a freshly
// created record holds, and every member of every record is read and stored by name. The
// catalogue and the set are driven by the same member tables, so the counts check both.
#include "helper/records/helper_record_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/json/contract_set.h"
#include "helper/records/editor_views.h"
#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

// One row per record. The name goes through an exact lookup, and the text is what a newly created
// record writes. A placeholder such as "<guid>" in the text makes ExpectSameText normalise the
// written text first, so values that change on each run can still be compared.
struct Creation {
  const char* name;
  const char* fresh;  // the new record's text; null for the record without a creator
};

// The new GUID and the two clock readings differ on every run, so they stand as placeholders. The
// other members are fixed: SourceType starts at 2, both lists start empty, and Stats is present
// although it has nothing to write.
constexpr const char* kFreshSession =
    R"({"SessionId":"<guid>","CreatedUtc":"<now>","UpdatedUtc":"<now>","SourceType":2,)"
    R"("Items":[],"PlanSnapshots":[],"Stats":{}})";

// What each record holds when made as a reader makes it: initial values where the constructor
// gives them, nothing else.
const Creation kCreations[] = {
    {"CertificateReference", "{}"},
    {"ChangeList", R"({"O":[]})"},
    {"MoveInformation", "{}"},
    {"WorkspaceHelperChangeListOperation", "{}"},
    {"FileOperation", "{}"},
    {"MergeResolutionContentReference", "{}"},
    {"MergeResolutionPlanItem", R"({"PlanItemId":"<guid>","LocalOperationIds":[]})"},
    {"MergeResolutionPlanSnapshot",
     R"({"SnapshotId":"<guid>","CreatedUtc":"<now>","SourceType":2,"Items":[]})"},
    {"MergeResolutionReverseCherryPickContext", "{}"},
    {"MergeResolutionSession", kFreshSession},
    {"MergeResolutionSessionItem", R"({"ItemId":"<guid>","StrategyUsed":2})"},
    {"MergeResolutionSessionStats", "{}"},
    {"RepositoryMap", R"({"Entries":[]})"},
    {"WorkspaceHelperRepositoryMapEntry", "{}"},
    {"StashChangeList",
     R"({"NumRevisions":1,"StashOperations":[],"Owners":[],"Reviewers":[],"PreviousRevisions":[]})"},
    {"WorkspaceHelperStashOperation", "{}"},
    {"WorkspaceHelperUndoRevisionEntry", "{}"},
    {"WorkspaceCL",
     R"({"Name":"default","FilesByWUID":[],"GUID":"<guid>","StashBinding":"<guid>"})"},
    {"CleanWorkspaceParams", "{}"},
    {"CreateChangelistParams", "{}"},
    {"DeleteChangeListAttachmentParams", "{}"},
    {"DeleteChangelistParams", "{}"},
    {"DeleteStashAttachmentParams", "{}"},
    {"DeleteStashParams", R"({"Scope":"local"})"},
    {"DeleteWorkspaceChangeListAttachmentParams", "{}"},
    {"DownloadChangeListAttachmentParams", "{}"},
    {"DownloadStashAttachmentParams", "{}"},
    {"DownloadWorkspaceChangeListAttachmentParams", "{}"},
    {"EditChangelistParams", "{}"},
    {"EditStashParams", R"({"Scope":"local"})"},
    {"EditWorkspaceParams", "{}"},
    {"GetAvailableWorkspacesParams", "{}"},
    {"GetAvailableWorkspacesResult", R"({"WorkspaceDescriptions":[]})"},
    {"AvailableWorkspaceDesc", "{}"},
    {"GetHistoryParams", R"({"Count":50})"},
    {"GetHistoryResult", R"({"Entries":[],"FileHistories":[]})"},
    {"FileHistory", R"({"Revisions":[]})"},
    {"HistoryEntry", "{}"},
    {"ListChangeListAttachmentsParams", "{}"},
    {"ListChangelistsParams", "{}"},
    {"ListChangelistsResult", R"({"ChangeLists":[]})"},
    {"ListOpsParams", R"({"Refresh":true})"},
    {"ListOpsResult", R"({"Operations":[]})"},
    {"ListStashAttachmentsParams", "{}"},
    {"ListStashesParams", R"({"Scope":"all"})"},
    {"ListStashesResult", R"({"Stashes":[]})"},
    {"ListWorkspaceChangeListAttachmentsParams", "{}"},
    {"LoadWorkspaceRequest", "{}"},
    {"LoadWorkspaceResult", nullptr},
    {"RepositoryLinkDesc", "{}"},
    {"LoadedWorkspaceDesc", R"({"RepositoryLinks":[]})"},
    {"MarkForAddParams", "{}"},
    {"MarkForAddResult", R"({"RepositoryFileOps":[]})"},
    {"MarkForDeleteParams", "{}"},
    {"MarkForDeleteResult", R"({"RepositoryFileOps":[]})"},
    {"MarkForEditParams", "{}"},
    {"MarkForEditResult", R"({"RepositoryFileOps":[]})"},
    {"MoveParams", "{}"},
    {"MoveToChangelistParams", "{}"},
    {"Parameters", R"({"CertReference":{},"BindingExpiration":12})"},
    {"ReconcileStatusParams", "{}"},
    {"ReconcileStatusResult", R"({"Files":[]})"},
    {"FileStatus", "{}"},
    {"RefreshWorkspaceParams", "{}"},
    {"RervertResult", R"({"RepositoryFileOps":[]})"},
    {"RetrieveStashParams", R"({"Scope":"all"})"},
    {"RevertParams", "{}"},
    {"SaveParams", "{}"},
    {"SaveResult", R"({"RepositoryFileOps":[]})"},
    {"ShowChangelistParams", "{}"},
    {"ShowChangelistResult", R"({"Operations":[]})"},
    {"ShowRevisionParams", "{}"},
    {"ShowRevisionResult", R"({"Operations":[]})"},
    {"StashChangelistParams", R"({"Scope":"local","Owners":[],"Viewers":[]})"},
    {"SubmitWorkspaceCLParams", "{}"},
    {"SubmitWorkspaceFilesParams", "{}"},
    {"SyncToRevisionParams", "{}"},
    {"UEFileOperation", R"({"SID_AsString":"0","RUID_AsString":"0","RL_AsString":"0"})"},
    {"UERepositoryFileOperations", R"({"Ops":[]})"},
    {"UEWorkspaceCL",
     R"({"Id_AsString":"0","FilesByWUID_AsStrings":[],"Name":"default","FilesByWUID":[],)"
     R"("GUID":"<guid>","StashBinding":"<guid>"})"},
    {"UndoRevisionParams", "{}"},
    {"UndoRevisionResult", R"({"Entries":[],"ChangeLists":[],"RepositoryFileOps":[]})"},
    {"UpdateChangelistsStatusParams", "{}"},
    {"UpdateChangelistsStatusResult", R"({"ChangeLists":[],"Stashes":[],"RepositoryFileOps":[]})"},
    {"UpdateStatusParams", "{}"},
    {"UpdateStatusResult",
     R"({"RepositoryFileOps":[],"AvailableRevisionsPerWUID":{},"FilesNotAtLatestRevision":{},)"
     R"("FileStatesPerWUID":{}})"},
    {"UploadChangeListAttachmentParams", "{}"},
    {"UploadStashAttachmentParams", "{}"},
    {"UploadWorkspaceChangeListAttachmentParams", "{}"},
    {"WorkspaceStatusDetails", "{}"},
};

// Looks each row up by name, creates the record, writes it and compares the text. It also counts
// the records whose creation needs an argument, so that a change in how a record is constructed
// shows up here as well as a change in its values.
TEST(HelperRecordTypesTest, EveryRecordIsCreatedByNameWithItsInitialValues) {
  // Equal sizes, together with the duplicate check in the loop, mean that the table covers the
  // whole catalogue. A record added to the catalogue without a row fails here, before any row is
  // tried.
  ASSERT_EQ(std::size(kCreations), AllHelperRecordTypes().size());
  std::set<std::string> names;
  int by_argument = 0;
  for (const Creation& c : kCreations) {
    SCOPED_TRACE(c.name);
    const HelperRecordType* type = FindHelperRecordType(c.name);
    ASSERT_NE(type, nullptr);
    // The insert reports false when the name is already in the set. Without this, a row entered
    // twice could hide a record that has no row, since the sizes would still agree.
    EXPECT_TRUE(names.insert(type->name()).second);
    // Registered once, in the helper's own set.
    EXPECT_EQ(WorkspaceHelperJsonContext::Default().GetTypeInfo(type->contract().type()),
              &type->contract());
    auto record = type->Create();
    // A null text marks a record that cannot be created by name. Both the declared creation kind
    // and the failing call are checked, and the row ends here because there is no record to write
    // and no text to compare.
    if (c.fresh == nullptr) {
      EXPECT_EQ(type->creation(), HelperRecordType::Creation::kNone);
      EXPECT_FALSE(record.ok());
      continue;
    }
    ASSERT_TRUE(record.ok()) << record.status().message();
    auto text = type->Write(*record);
    ASSERT_TRUE(text.ok()) << text.status().message();
    helper_golden::ExpectSameText(*text, c.fresh);
    // The comparison adds 1 for a record created with one argument and 0 otherwise. Rows that left
    // the loop early are not counted.
    by_argument += type->creation() == HelperRecordType::Creation::kOneArgument;
  }
  // The three results made with a code and the two views made from what they wrap.
  EXPECT_EQ(by_argument, 5);
  // The total above says how many such records there are and this list says which. With both, a
  // sixth record of this kind fails the count, and a swap of one for another fails here.
  for (const char* name : {"GetAvailableWorkspacesResult", "GetHistoryResult", "UpdateStatusResult",
                           "UEFileOperation", "UEWorkspaceCL"}) {
    EXPECT_EQ(FindHelperRecordType(name)->creation(), HelperRecordType::Creation::kOneArgument)
        << name;
  }
  // A bare "Operation" finds nothing, although several records are operations: they are held under
  // longer names such as FileOperation and WorkspaceHelperStashOperation.
  EXPECT_EQ(FindHelperRecordType("Operation"), nullptr);
  // The lookup of record names respects case, unlike the reading of member names in JSON text.
  EXPECT_EQ(FindHelperRecordType("markforaddparams"), nullptr);
}

// For each record, every member is read as JSON text, that same text is stored back, and the
// member is read again. This passes through the getter and setter of each member without a list of
// names here, so new members are covered as soon as they are in the tables.
TEST(HelperRecordTypesTest, EveryMemberIsReadAndStoredByName) {
  size_t members = 0, settable = 0;
  for (const HelperRecordType* type : AllHelperRecordTypes()) {
    SCOPED_TRACE(type->name());
    // The members are counted before the record is created, so a record without a creator still
    // adds its members to the totals. Moving this count below the early exit would lower both
    // numbers.
    for (const HelperMemberInfo& m : type->Members()) {
      ++members;
      settable += m.settable;
    }
    auto record = type->Create();
    // There is no instance to read from when creation fails. The previous test pins down which
    // record that may be, so skipping it here does not hide a new failure.
    if (!record.ok()) continue;
    for (const HelperMemberInfo& m : type->Members()) {
      SCOPED_TRACE(m.name);
      auto value = type->GetMember(*record, m.name);
      ASSERT_TRUE(value.ok()) << value.status().message();
      // The stored text is the one just read, so a settable member has to accept its own output. A
      // computed member has to refuse even that, and the two outcomes must match the settable
      // flag.
      const Status stored = type->SetMember(*record, m.name, *value);
      EXPECT_EQ(stored.ok(), m.settable) << stored.message();
      auto again = type->GetMember(*record, m.name);
      ASSERT_TRUE(again.ok());
      // Holds in both cases: a successful store of the same value changes nothing, and a refused
      // one must leave the member alone.
      EXPECT_EQ(*again, *value);
    }
  }
  // The back-reference of a changelist operation has no row; the five computed texts (a
  // stash's count and name, both changelist names, a view's id text) have no setter.
  EXPECT_EQ(members, 488u);
  // Adding an ordinary member to a record raises both totals by one, while a computed one raises
  // only the first. The gap of 488 - 483 = 5 is the number of computed members.
  EXPECT_EQ(settable, 483u);
}

// Values go in and come out as JSON text, so a string needs its own quotes and a number has none.
TEST(HelperRecordTypesTest, MemberAccessStoresExactlyWhatItIsGiven) {
  const HelperRecordType* view = FindHelperRecordType("UEWorkspaceCL");
  auto cl = view->Create();
  ASSERT_TRUE(cl.ok());
  // Storing Id also changes the members worked out from it. With Id at 0 the name is "default";
  // with 7 it becomes "CL-7" and the id text becomes "7" in quotes.
  ASSERT_TRUE(view->SetMember(*cl, "Id", "7").ok());
  EXPECT_EQ(*view->GetMember(*cl, "Id_AsString"), R"("7")");
  EXPECT_EQ(*view->GetMember(*cl, "Name"), R"("CL-7")");
  EXPECT_FALSE(view->SetMember(*cl, "Name", R"("CL-8")").ok());
  // The typed pointer is given for UEWorkspaceCL and is null for WorkspaceCL, so a caller has to
  // ask for the type the record was created as.
  ASSERT_NE(cl->As<UEWorkspaceCL>(), nullptr);
  EXPECT_EQ(cl->As<UEWorkspaceCL>()->Id, 7u);
  EXPECT_EQ(cl->As<WorkspaceCL>(), nullptr);

  const HelperRecordType* ops = FindHelperRecordType("ListOpsParams");
  auto params = ops->Create();
  ASSERT_TRUE(ops->SetMember(*params, "Refresh", "false").ok());
  // False is written out here, not dropped as a default. Refresh starts as true, so leaving false
  // out would make it read back as true.
  EXPECT_EQ(*ops->Write(*params), R"({"Refresh":false})");
  ASSERT_TRUE(ops->SetMember(*params, "Users", "null").ok());
  EXPECT_FALSE(ops->SetMember(*params, "Refresh", R"("true")").ok());
  EXPECT_FALSE(ops->SetMember(*params, "refresh", "true").ok());  // names are exact here
  // ListOpsParams has no Count. GetHistoryParams does have one, initially 50, so the refusal that
  // follows comes from the record's type and not from an unknown name.
  EXPECT_FALSE(ops->GetMember(*params, "Count").ok());
  // A record of another type is refused.
  EXPECT_FALSE(FindHelperRecordType("GetHistoryParams")->GetMember(*params, "Count").ok());

  const HelperRecordType* op = FindHelperRecordType("FileOperation");
  auto file_op = op->Create();
  // This MD5 takes a bare number and gives back quoted text. ResolvedSourceMD5 below is the other
  // 128-bit form: it gives a bare number and refuses a quoted one.
  ASSERT_TRUE(op->SetMember(*file_op, "MD5", "7").ok());
  EXPECT_EQ(*op->GetMember(*file_op, "MD5"), R"("7")");
  const HelperRecordType* item = FindHelperRecordType("MergeResolutionSessionItem");
  auto session_item = item->Create();
  EXPECT_FALSE(item->SetMember(*session_item, "ResolvedSourceMD5", R"("7")").ok());
  ASSERT_TRUE(item->SetMember(*session_item, "ResolvedSourceMD5", "7").ok());
  EXPECT_EQ(*item->GetMember(*session_item, "ResolvedSourceMD5"), "7");

  const HelperRecordType* result = FindHelperRecordType("GetHistoryResult");
  auto history = result->Create();
  // 2214592512 is above 2147483647, the largest signed 32-bit value, so the code has to be held as
  // unsigned.
  ASSERT_TRUE(result->SetMember(*history, "Code", "2214592512").ok());
  EXPECT_FALSE(result->SetMember(*history, "Code", "-1").ok());
  // Null removes the list altogether, so Entries vanishes from the text, while the list that is
  // merely empty is still written as [].
  ASSERT_TRUE(result->SetMember(*history, "Entries", "null").ok());
  EXPECT_EQ(*result->Write(*history), R"({"FileHistories":[],"Code":2214592512})");
  // A list that fails halfway leaves the member as it was.
  EXPECT_FALSE(result->SetMember(*history, "FileHistories", R"([{"WUID":1},{"WUID":-1}])").ok());
  // Had entries been stored as they were read, the list would now hold the one with WUID 1.
  EXPECT_EQ(*result->GetMember(*history, "FileHistories"), "[]");
}

}  // namespace
}  // namespace vscm
