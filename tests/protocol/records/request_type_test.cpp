// The request-type codes and the envelope vocabulary: every code of the table, every declared
// record with its code and group, and every registered name resolving to a record contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/server_backup_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/session_records.h"
#include "protocol/records/stash_records.h"
#include "protocol/records/transfer_completion_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/records/upload_records.h"
#include "protocol/records/user_admin_records.h"

namespace vscm {
namespace {

// The fixed vocabulary of the typed envelope: the only names a receiver resolves.
const std::set<std::string>& Vocabulary() {
  // Built on the first call and shared by the tests through a reference. The entries are full
  // names without the part after the comma; a test that wants the qualified form appends ",
  // VorlenSCM" itself. Being a set, it folds a literal listed twice into one entry, so size()
  // counts distinct names and count() gives 0 or 1. A nested namespace belongs to the name, as in
  // VorlenSCM.Common.CertificateReference.
  static const std::set<std::string> names = {
      "VorlenSCM.ChangeListAttachment",
      "VorlenSCM.Auth",
      "VorlenSCM.FileServerAuthPush",
      "VorlenSCM.FileServerAuthPull",
      "VorlenSCM.FileOperation",
      "VorlenSCM.FileOperationList",
      "VorlenSCM.WorkspaceCL",
      "VorlenSCM.IgnoreRules",
      "VorlenSCM.Ping",
      "VorlenSCM.UserDatabase",
      "VorlenSCM.Tool",
      "VorlenSCM.DiffMergeTools",
      "VorlenSCM.RepositoryLinkDesc",
      "VorlenSCM.WorkspaceDesc",
      "VorlenSCM.VorlenKey",
      "VorlenSCM.VorlenResult",
      "VorlenSCM.LoginResult",
      "VorlenSCM.LogInChallengeResponseResult",
      "VorlenSCM.GetServerInfoResult",
      "VorlenSCM.GetRepositoryInfoResult",
      "VorlenSCM.GetRepositoryBranchInfoResult",
      "VorlenSCM.GetFSDatabaseResult",
      "VorlenSCM.GetRepositoryFSInfoResult",
      "VorlenSCM.GetUserDatabaseResult",
      "VorlenSCM.RegisterFSResult",
      "VorlenSCM.GetDirectoryInfoResult",
      "VorlenSCM.GetIgnoreRulesResult",
      "VorlenSCM.GetServerBackupDataResult",
      "VorlenSCM.FileOperationError",
      "VorlenSCM.RequestChangeListsResult",
      "VorlenSCM.RefreshWorkspaceRepositoryBranchResult",
      "VorlenSCM.RefreshWorkspaceResult",
      "VorlenSCM.RequestChangeListAttachmentsResult",
      "VorlenSCM.RequestStashAttachmentsResult",
      "VorlenSCM.QueryChangeListAttachmentsChangedResult",
      "VorlenSCM.SubmitChangeListAttachmentResult",
      "VorlenSCM.SubmitStashAttachmentResult",
      "VorlenSCM.RequestFilesResult",
      "VorlenSCM.RequestFileOpsResult",
      "VorlenSCM.QueryFileOpsChangedResult",
      "VorlenSCM.FileOpResult",
      "VorlenSCM.SubmitFileOpsResult",
      "VorlenSCM.QuerySubmitProgressResult",
      "VorlenSCM.QueryStashChangedResult",
      "VorlenSCM.QueryStashResult",
      "VorlenSCM.StashChangeListResult",
      "VorlenSCM.InitiatePullSessionResult",
      "VorlenSCM.RequestPullFilesResult",
      "VorlenSCM.PullFileTransferBlockResult",
      "VorlenSCM.GetLatestSoftwareVersionResult",
      "VorlenSCM.AllocateServerIdResult",
      "VorlenSCM.FileServerRequest",
      "VorlenSCM.FTFile",
      "VorlenSCM.FileServerEvent",
      "VorlenSCM.FileServerPushContractRequest",
      "VorlenSCM.FileServerPullContractRequest",
      "VorlenSCM.FileStreamBlock",
      "VorlenSCM.PushFileTransferBlockRequest",
      "VorlenSCM.InitiatePushRequest",
      "VorlenSCM.InitiatePushResult",
      "VorlenSCM.PushFileTransferBlockResponse",
      "VorlenSCM.PullFileTransferBlockRequest",
      "VorlenSCM.PullFileBlockResponse",
      "VorlenSCM.RepositoryBranchRequest",
      "VorlenSCM.QueryFileOpsChangedRequest",
      "VorlenSCM.FileOpRequest",
      "VorlenSCM.FileOperationSubmitInfo",
      "VorlenSCM.SubmitFileOperationsRequest",
      "VorlenSCM.QuerySubmitProgressRequest",
      "VorlenSCM.RequestChangeListsRequest",
      "VorlenSCM.RefreshWorkspaceRepositoryBranchRequest",
      "VorlenSCM.RequestChangeListAttachmentsRequest",
      "VorlenSCM.QueryChangeListAttachmentsChangedRequest",
      "VorlenSCM.SubmitChangeListAttachmentRequest",
      "VorlenSCM.RequestPullChangeListAttachmentRequest",
      "VorlenSCM.DeleteChangeListAttachmentRequest",
      "VorlenSCM.RequestFileOpsRequest",
      "VorlenSCM.DeleteFileOpRequest",
      "VorlenSCM.FileTransferContractCompletionRequest",
      "VorlenSCM.CompleteSubmissionProcessRequest",
      "VorlenSCM.RequestPullFilesRequest",
      "VorlenSCM.GetDirectoryInfoRequest",
      "VorlenSCM.UpdateUserDatabaseRequest",
      "VorlenSCM.UpdateFileServerDatabaseRequest",
      "VorlenSCM.UpdateServerRulesRequest",
      "VorlenSCM.WorkspaceRefreshRepositoryBranchRequestEntry",
      "VorlenSCM.RefreshWorkspaceRequest",
      "VorlenSCM.RepositoryRequest",
      "VorlenSCM.CreateBranchRequest",
      "VorlenSCM.DeleteBranchRequest",
      "VorlenSCM.StashRequest",
      "VorlenSCM.SubmitStashRequest",
      "VorlenSCM.EditStashRequest",
      "VorlenSCM.StashFileTransferContractCompletionRequest",
      "VorlenSCM.QuerySubmitStashProgressRequest",
      "VorlenSCM.RequestPullStashFilesRequest",
      "VorlenSCM.QueryStashChangedRequest",
      "VorlenSCM.QueryStashRequest",
      "VorlenSCM.DeleteStashRequest",
      "VorlenSCM.RequestStashAttachmentsRequest",
      "VorlenSCM.SubmitStashAttachmentRequest",
      "VorlenSCM.RequestPullStashAttachmentRequest",
      "VorlenSCM.DeleteStashAttachmentRequest",
      "VorlenSCM.UserRequest",
      "VorlenSCM.LoginRequest",
      "VorlenSCM.LogInChallengeResponseRequest",
      "VorlenSCM.LogOutRequest",
      "VorlenSCM.GetServerInfoRequest",
      "VorlenSCM.AllocateServerIdRequest",
      "VorlenSCM.GetRepositoryInfoRequest",
      "VorlenSCM.GetRepositoryBranchInfoRequest",
      "VorlenSCM.GetRepositoryFSInfoRequest",
      "VorlenSCM.RegisterFSRequest",
      "VorlenSCM.GetServerBackupDataRequest",
      "VorlenSCM.AdminRequest",
      "VorlenSCM.GetOpenIdConnectConfigurationRequest",
      "VorlenSCM.GetOpenIdConnectConfigurationResult",
      "VorlenSCM.UpdateOpenIdConnectConfigurationRequest",
      "VorlenSCM.CreateUserGroupRequest",
      "VorlenSCM.DeleteUserGroupRequest",
      "VorlenSCM.GetUserDatabaseRequest",
      "VorlenSCM.CreateUserRequest",
      "VorlenSCM.ChangeUserPasswordRequest",
      "VorlenSCM.ChangeUserLoginNameRequest",
      "VorlenSCM.ChangeUserCertSettingsRequest",
      "VorlenSCM.EditUserRequest",
      "VorlenSCM.GetUserInfoRequest",
      "VorlenSCM.DeleteUserRequest",
      "VorlenSCM.AssignUserToGroupRequest",
      "VorlenSCM.CreateRepositoryRequest",
      "VorlenSCM.DeleteRepositoryRequest",
      "VorlenSCM.DeleteRepositoryBranchRequest",
      "VorlenSCM.SetRepositoryAccessRequest",
      "VorlenSCM.SetBranchAccessRequest",
      "VorlenSCM.SetDirectoryAccessRequest",
      "VorlenSCM.SetFileAccessRequest",
      "VorlenSCM.SetFileMaximumRevisionsRequest",
      "VorlenSCM.GetFSDatabaseRequest",
      "VorlenSCM.CreateFSInfoRequest",
      "VorlenSCM.UpdateFSInfoRequest",
      "VorlenSCM.DeleteFSInfoRequest",
      "VorlenSCM.SetFSAccessToRepositoryRequest",
      "VorlenSCM.RaiseEventOnFileServersRequest",
      "VorlenSCM.UploadRepositoryMapRequest",
      "VorlenSCM.OIDCConfiguration",
      "VorlenSCM.RepositoryMap",
      "VorlenSCM.FileServerInfo",
      "VorlenSCM.FileServerRepositoryBindings",
      "VorlenSCM.FileServerDatabase",
      "VorlenSCM.ServerRules",
      "VorlenSCM.RepositoryRules",
      "VorlenSCM.BranchRules",
      "VorlenSCM.DirectoryRules",
      "VorlenSCM.FileRules",
      "VorlenSCM.ProgressionTracker",
      "VorlenSCM.User",
      "VorlenSCM.UserGroup",
      "VorlenSCM.StashChangeList",
      "VorlenSCM.Common.CertificateReference",
  };
  return names;
}

// Looks at the table from two sides: first the list of codes as a whole, then single numbers cast
// to the enum, which also reaches values the list does not hold. Giving a name to one of the empty
// numbers probed below means changing its row as well as the count.
TEST(RequestTypeTest, CodesAreTheTableOfEightyTwo) {
  const auto all = AllRequestTypes();
  EXPECT_EQ(all.size(), 82u);
  std::set<uint32_t> values;
  for (eRequestType t : all) {
    // insert returns false in second when the number is already present, so two codes with the
    // same value fail here. Together with the count above, this demands 82 distinct numbers.
    EXPECT_TRUE(values.insert(static_cast<uint32_t>(t)).second);
    // A listed code without a name ends the test at once, before the probes below run.
    ASSERT_TRUE(RequestTypeName(t).has_value());
  }
  // Several probes sit right beside a gap in the numbering. 0x101C and 0x101E have names while
  // 0x101D between them has none, and 0x5006 has a name while 0x5007 has none. A lookup that only
  // compared a number with the ends of its block would wrongly accept 0x101D.
  struct Case {
    uint32_t value;
    const char* name;  // null: no member
  } cases[] = {
      {0x1000, "CreateUserGroup"},
      {0x101C, "DeleteRepositoryBranch"},
      {0x101D, nullptr},
      {0x101E, "EditUser"},
      {0x2007, "GetDirectoryInfo"},
      {0x2009, nullptr},
      {0x200B, "GetServerBackupData"},
      {0x3006, "DeleteBranch"},
      {0x3007, nullptr},
      {0x300D, "DeleteStashAttachment"},
      {0x4004, "SubmitStash"},
      {0x400B, nullptr},
      {0x4011, "EditStash"},
      {0x4012, nullptr},
      {0x401D, "RefreshWorkspaceRepositoryBranch"},
      {0x5004, "InitiatePull"},
      {0x5006, "InitiatePush"},
      {0x5007, nullptr},
  };
  for (const Case& c : cases) {
    // The number is printed in decimal, so a failure on 0x101D is reported under 4125.
    SCOPED_TRACE(c.value);
    // The cast does not check that the number is a member of the enum, so RequestTypeName has to
    // tell members from other numbers and answer the latter with an empty optional.
    const auto name = RequestTypeName(static_cast<eRequestType>(c.value));
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value());
    } else {
      // An empty optional never equals a value, so a missing name fails here without a has_value
      // check of its own.
      EXPECT_EQ(name, c.name);
    }
  }
}

// Every declared row: the record gives its row's code, derives from its row's group, is
// registered in the shared set and the envelope registry under its full name, and no code is
// carried by two records.
TEST(RequestTypeTest, EveryCodeMapsToExactlyOneRecord) {
  // Keyed by code, so emplace refuses a second record for a code already seen and that row's check
  // fails. The mapped text is the record's name, which the loop at the end uses to look for the
  // opposite case.
  std::map<eRequestType, std::string> record_of;
  // Counts expanded rows. A refused emplace leaves the map smaller than this count, which the size
  // comparison after the expansion shows once more.
  size_t rows = 0;
// The braces give each row its own scope, so the trace, record and type can be declared again for
// the next one. A wrong group stops the build, while the other checks fail at run time. Pasting u
// onto the value makes it unsigned: 0x1000 becomes 0x1000u. #Record joins the neighbouring
// literals, so CreateUserRequest is resolved as "VorlenSCM.CreateUserRequest, VorlenSCM". The last
// two checks compare addresses: registry and metadata must both hand out the very object that
// JsonContract() returns, not an equal copy. Each record checked here needs a default constructor.
#define VSCM_CHECK_ROW_(code, value, Record, Group)                                      \
  {                                                                                      \
    SCOPED_TRACE(#Record);                                                               \
    ++rows;                                                                              \
    static_assert(std::is_base_of_v<Group, Record>);                                     \
    Record record;                                                                       \
    EXPECT_EQ(record.GetRequestType(), eRequestType::code);                              \
    EXPECT_EQ(static_cast<uint32_t>(record.GetRequestType()), value##u);                 \
    EXPECT_TRUE(record_of.emplace(eRequestType::code, #Record).second);                  \
    const TypeInfo* type = AotTypeRegistry::Resolve("VorlenSCM." #Record ", VorlenSCM"); \
    EXPECT_EQ(type, &Record::JsonContract());                                            \
    EXPECT_EQ(AotJsonMetadata::GetTypeInfo(typeid(Record)).contract, type);              \
  }
// Variadic because it stands in for two row shapes: code, value, record and group, or just code
// and value.
#define VSCM_SKIP_ROW_(...)
  // The table passes each row to one of three macros, chosen by position. Only the first kind is
  // checked, since the check uses Record as a type; the second kind has just a name to offer and
  // the third has no record at all.
  VSCM_REQUEST_TYPES(VSCM_CHECK_ROW_, VSCM_SKIP_ROW_, VSCM_SKIP_ROW_)
#undef VSCM_CHECK_ROW_
#undef VSCM_SKIP_ROW_
  EXPECT_EQ(record_of.size(), rows);
  // The map above shows that no code has two records; this set shows the reverse, that no record
  // name appears under two codes.
  std::set<std::string> records;
  for (const auto& [code, record] : record_of) EXPECT_TRUE(records.insert(record).second);
}

// Rows waiting for their records still name a record of the vocabulary.
TEST(RequestTypeTest, PendingRowsNameRecordsOfTheVocabulary) {
  // Each of the three row kinds adds one, so the total must equal the number of codes that
  // AllRequestTypes lists.
  size_t rows = 0;
// Serves declared and pending rows alike. Record is used only as text, so it need not be a
// declared type for this to compile. A row naming LoginRequest looks up "VorlenSCM.LoginRequest".
#define VSCM_ROW_(code, value, Record, Group) \
  ++rows;                                     \
  EXPECT_EQ(Vocabulary().count("VorlenSCM." #Record), 1u) << #Record;
// With no record there is no name to look up, but the row must still count or the total would fall
// short.
#define VSCM_NONE_(code, value) ++rows;
  VSCM_REQUEST_TYPES(VSCM_ROW_, VSCM_ROW_, VSCM_NONE_)
#undef VSCM_ROW_
#undef VSCM_NONE_
  EXPECT_EQ(rows, AllRequestTypes().size());
}

// Compares registry and vocabulary in both directions, then follows each registered name to its
// type and from there back through the JSON metadata.
TEST(RequestTypeTest, EveryRegisteredNameResolvesToARecordWithAContract) {
  const std::vector<std::string> names = AotTypeRegistry::Names();
  // The whole vocabulary is registered: every name a peer may send resolves.
  for (const std::string& name : Vocabulary()) {
    // Uses the qualified form, while the loop below resolves the bare name, so the registry has to
    // accept both. EXPECT lets one run report all the missing names.
    EXPECT_NE(AotTypeRegistry::Resolve(name + ", VorlenSCM"), nullptr) << name << " is missing";
  }
  // Catches what membership checks cannot: if Names() held one name twice, both copies would be
  // found in the vocabulary, but the size would be one too large.
  EXPECT_EQ(names.size(), Vocabulary().size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Vocabulary().count(name), 1u) << "outside the envelope vocabulary";
    const TypeInfo* type = AotTypeRegistry::Resolve(name);
    // Must be an ASSERT, because type is dereferenced on the next lines.
    ASSERT_NE(type, nullptr);
    // The round trip from name to type and back fails if a name is registered for some other
    // record.
    EXPECT_EQ(type->full_name(), name);
    // Starts from the C++ type instead of the name and must arrive at the same contract object,
    // compared by address.
    const JsonContractLookup found = AotJsonMetadata::GetTypeInfo(type->type());
    EXPECT_EQ(found.contract, type) << "no contract set covers it";
  }
}

}  // namespace
}  // namespace vscm
