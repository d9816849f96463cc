/*
 * Fills two tables at start-up: the contract set, which holds the JSON form of records, and the
 * registry of types an envelope can carry. Requests come from the shared request table, group
 * bases and results from the envelope list below, and both groups enter both tables. What is
 * listed as nested enters the contract set alone. GetRepositoryInfoResult, for instance, goes into
 * both, its FSLink only into the contract set, and the vector of FSLink there as well, under the
 * name "ListFSLink". A new result therefore needs a line in the envelope list.
 */
#include "protocol/records/protocol_records.h"

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/certificate_records.h"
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

// Records that travel in an envelope besides the requests of the table: the group bases (which
// the vocabulary names, though none can be read) and the results.
#define VSCM_PROTOCOL_ENVELOPE_RECORDS(X)         \
  X(AdminRequest)                                 \
  X(UserRequest)                                  \
  X(RepositoryRequest)                            \
  X(RepositoryBranchRequest)                      \
  X(StashRequest)                                 \
  X(FileServerRequest)                            \
  X(LoginResult)                                  \
  X(LogInChallengeResponseResult)                 \
  X(GetServerInfoResult)                          \
  X(GetLatestSoftwareVersionResult)               \
  X(GetOpenIdConnectConfigurationResult)          \
  X(AllocateServerIdResult)                       \
  X(GetUserDatabaseResult)                        \
  X(GetServerBackupDataResult)                    \
  X(GetRepositoryInfoResult)                      \
  X(GetRepositoryBranchInfoResult)                \
  X(GetDirectoryInfoResult)                       \
  X(GetIgnoreRulesResult)                         \
  X(GetFSDatabaseResult)                          \
  X(GetRepositoryFSInfoResult)                    \
  X(FileOpResult)                                 \
  X(FileOperationError)                           \
  X(InitiatePullSessionResult)                    \
  X(RegisterFSResult)                             \
  X(FTFile)                                       \
  X(InitiatePushResult)                           \
  X(PushFileTransferBlockResponse)                \
  X(PullFileTransferBlockResult)                  \
  X(PullFileBlockResponse)                        \
  X(QueryFileOpsChangedResult)                    \
  X(RequestFileOpsResult)                         \
  X(SubmitFileOpsResult)                          \
  X(QuerySubmitProgressResult)                    \
  X(RequestPullFilesResult)                       \
  X(RequestFilesResult)                           \
  X(WorkspaceRefreshRepositoryBranchRequestEntry) \
  X(RefreshWorkspaceRepositoryBranchResult)       \
  X(RefreshWorkspaceResult)                       \
  X(RequestChangeListsResult)                     \
  X(QueryStashChangedResult)                      \
  X(QueryStashResult)                             \
  X(StashChangeListResult)                        \
  X(QueryChangeListAttachmentsChangedResult)      \
  X(RequestChangeListAttachmentsResult)           \
  X(SubmitChangeListAttachmentResult)             \
  X(RequestStashAttachmentsResult)                \
  X(SubmitStashAttachmentResult)

// Nested records that travel only inside the records above.
#define VSCM_PROTOCOL_NESTED_RECORDS(X) \
  X(LoginResult::PasswordChallenge)     \
  X(GetRepositoryInfoResult::FSLink)

// The lists and the enumeration those records carry, by the set's names for them.
#define VSCM_PROTOCOL_NESTED_VALUES(X)                                           \
  X(std::vector<GetRepositoryInfoResult::FSLink>, "ListFSLink")                  \
  X(std::vector<FileOperationError>, "ListFileOperationError")                   \
  X(FileTransferContractPurpose, "FileTransferContractPurpose")                  \
  X(std::vector<std::optional<FTFile>>, "ListFTFile")                            \
  X(FileStreamSegments, "ListSegment")                                           \
  X(WorkspaceRefreshEntries, "ListWorkspaceRefreshRepositoryBranchRequestEntry") \
  X(std::vector<std::optional<RefreshWorkspaceRepositoryBranchResult>>,          \
    "ListRefreshWorkspaceRepositoryBranchResult")

}  // namespace

// Expands each list with a helper macro that is undefined right afterwards, so no helper name
// leaks into later code. Nested values bring their name along because a vector has no
// VSCM_DEFINE_CONTRACT to name it. Their type is a macro argument, so one with a bare comma, such
// as Dictionary<uint64_t, uint32_t>, would be split in two; such a type needs an alias first, as
// RevisionsByUID is.
void RegisterProtocolRecordContracts() {
  // Must stay a reference: with a copy, the additions below would be lost when the function
  // returns.
  ContractSet& aot = AotJsonContext::Default();
// Of the four columns only Record is used; the others are named because the table passes them. The
// two statements belong together: the first adds the JSON form, the second makes the type known to
// the envelope registry. They end in their own semicolons, which is why none follows the table
// below.
#define VSCM_ADD_REQUEST_(code, value, Record, Group) \
  aot.Add<Record>();                                  \
  AotTypeRegistry::Add<Record>();
// Takes any number of arguments and expands to nothing, so one macro can serve two kinds of row
// whatever their columns.
#define VSCM_SKIP_ROW_(...)
  // The table sorts its rows among three macros. Those handed to the first are registered; those
  // handed to the other two leave no code behind.
  VSCM_REQUEST_TYPES(VSCM_ADD_REQUEST_, VSCM_SKIP_ROW_, VSCM_SKIP_ROW_)
#undef VSCM_ADD_REQUEST_
#undef VSCM_SKIP_ROW_

#define VSCM_ADD_ENVELOPE_RECORD_(Record) \
  aot.Add<Record>();                      \
  AotTypeRegistry::Add<Record>();
  VSCM_PROTOCOL_ENVELOPE_RECORDS(VSCM_ADD_ENVELOPE_RECORD_)
#undef VSCM_ADD_ENVELOPE_RECORD_

#define VSCM_ADD_NESTED_RECORD_(Record) aot.Add<Record>();
  VSCM_PROTOCOL_NESTED_RECORDS(VSCM_ADD_NESTED_RECORD_)
#undef VSCM_ADD_NESTED_RECORD_
#define VSCM_ADD_NESTED_VALUE_(Type, Name) aot.Add<Type>(Name);
  VSCM_PROTOCOL_NESTED_VALUES(VSCM_ADD_NESTED_VALUE_)
#undef VSCM_ADD_NESTED_VALUE_

  RegisterCertificateRecordContracts(aot);
}

}  // namespace vscm
