// The five contract sets as the program's start-up fills them: each holds exactly its list of
// contract names, no more and no fewer.
#include "cli/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/json/contract_set.h"

namespace vscm {
namespace {

// The shared set: values, enumerations and collections, then the records.
const char* const kAotJsonContext[] = {
    // Values.
    "Boolean", "ByteArray", "Single", "DateTime", "NullableDateTime", "DateTimeOffset", "Guid",
    "ReadOnlyMemoryByte", "UInt128", "Int32", "Int64", "UInt32", "UInt64", "IntPtr", "String",
    // Enumerations.
    "AccessLevel", "Source", "FileServerAccess", "FileTransferContractPurpose", "ResultCode",
    "MergeResolutionContentExistence", "MergeResolutionContentSourceKind",
    "MergeResolutionItemStatus", "MergeResolutionOperationIntent", "MergeResolutionRequiredAction",
    "MergeResolutionSessionSourceType", "MergeResolutionSessionStatus", "MergeResolutionStrategy",
    "MergeResolutionStructuralResolution",
    // Arrays, the last two of parts of the certificate record.
    "StringArray", "ChangeListArray", "FileOperationArray", "CertificateExtensionCollection",
    "KeySizeRangeArray",
    // Lists.
    "ListInt32", "ListString", "ListUInt64", "ListBranchDesc", "ChangeListOperationList",
    "ListChangeList", "ListChangeListAttachment", "ListMergeResolutionPlanItem",
    "ListMergeResolutionPlanSnapshot", "ListMergeResolutionSession",
    "ListMergeResolutionSessionItem", "ListFileOperation", "ListFileOperationError",
    "ListFileOperationSubmitInfo", "ListFileServerInfo", "ListFileServerRepositoryBindings",
    "ListSegment", "ListFTFile", "ListFSLink", "ListRefreshWorkspaceRepositoryBranchResult",
    "ListRepositoryDesc", "ListEntry", "StashOperationList", "ListStashChangeList", "ListTool",
    "ListUser", "ListUserGroup", "ListWorkspaceCL",
    "ListWorkspaceRefreshRepositoryBranchRequestEntry",
    // Sets and maps.
    "HashSetUInt64", "DictionaryStringString", "DictionaryStringListUInt64",
    "DictionaryStringOIDCTokenResult", "DictionaryStringFileServerAccess",
    "DictionaryStringIgnoreRuleSet", "DictionaryStringRepositoryMap",
    "DictionaryStringStashChangeList", "ChangeListAttachmentMetadata", "DictionaryInt32AccessLevel",
    "DictionaryInt32BranchRules", "DictionaryInt32RepositoryRules", "DictionaryUInt64UInt32",
    "DictionaryUInt64UInt64", "DictionaryUInt64Int64", "DictionaryUInt64UInt128",
    "DictionaryUInt64ListUInt64", "DictionaryUInt64ListInt64", "DictionaryUInt64DirectoryRules",
    "DictionaryUInt64FileRules", "DictionaryUInt64ListChangeListAttachment",
    "SortedDictionaryInt32VorlenKey",
    // Records: the requests and results with their nested records, the connection messages,
    // the stored records, and the certificate record with its parts.
    "AdminRequest", "AllocateServerIdRequest", "AllocateServerIdResult", "AssignUserToGroupRequest",
    "AsymmetricKey", "Auth", "BranchDesc", "BranchRules", "Certificate", "CertificateExtension",
    "CertificateReference", "ChangeList", "ChangeListAttachment", "ChangeListMoveInformation",
    "ChangeListOperation", "ChangeUserCertSettingsRequest", "ChangeUserLoginNameRequest",
    "ChangeUserPasswordRequest", "CompleteSubmissionProcessRequest", "CreateBranchRequest",
    "CreateFSInfoRequest", "CreateRepositoryRequest", "CreateUserGroupRequest", "CreateUserRequest",
    "DeleteBranchRequest", "DeleteChangeListAttachmentRequest", "DeleteFSInfoRequest",
    "DeleteFileOpRequest", "DeleteRepositoryBranchRequest", "DeleteRepositoryRequest",
    "DeleteStashAttachmentRequest", "DeleteStashRequest", "DeleteUserGroupRequest",
    "DeleteUserRequest", "DiffMergeTools", "DirectoryRules", "DistinguishedName",
    "EditStashRequest", "EditUserRequest", "EncodedData", "EncryptionObject", "Entry", "FSLink",
    "FTFile", "FileOpRequest", "FileOpResult", "FileOperation", "FileOperationError",
    "FileOperationList", "FileOperationSubmitInfo", "FileRules", "FileServerAuthPull",
    "FileServerAuthPush", "FileServerDatabase", "FileServerEvent", "FileServerInfo",
    "FileServerPullContractRequest", "FileServerPushContractRequest",
    "FileServerRepositoryBindings", "FileServerRequest", "FileStreamBlock",
    "FileTransferContractCompletionRequest", "GetDirectoryInfoRequest", "GetDirectoryInfoResult",
    "GetFSDatabaseRequest", "GetFSDatabaseResult", "GetIgnoreRulesResult",
    "GetLatestSoftwareVersionResult", "GetOpenIdConnectConfigurationRequest",
    "GetOpenIdConnectConfigurationResult", "GetRepositoryBranchInfoRequest",
    "GetRepositoryBranchInfoResult", "GetRepositoryFSInfoRequest", "GetRepositoryFSInfoResult",
    "GetRepositoryInfoRequest", "GetRepositoryInfoResult", "GetServerBackupDataRequest",
    "GetServerBackupDataResult", "GetServerInfoRequest", "GetServerInfoResult",
    "GetUserDatabaseRequest", "GetUserDatabaseResult", "GetUserInfoRequest", "IgnoreRuleSet",
    "IgnoreRules", "InitiatePullSessionResult", "InitiatePushRequest", "InitiatePushResult",
    "KeySizeRange", "LogInChallengeResponseRequest", "LogInChallengeResponseResult", "LogInToken",
    "LogOutRequest", "LoginRequest", "LoginResult", "MergeResolutionContentReference",
    "MergeResolutionPlanItem", "MergeResolutionPlanSnapshot",
    "MergeResolutionReverseCherryPickContext", "MergeResolutionSession",
    "MergeResolutionSessionData", "MergeResolutionSessionItem", "MergeResolutionSessionStats",
    "OIDCChallenge", "OIDCConfiguration", "OIDCSessionStoreState", "OIDCTokenResult",
    "ObjectIdentifier", "ObjectWrapper", "PPKObjectWrapper", "PasswordChallenge", "Ping",
    "PreferredEndpoint", "ProgressionTracker", "PublicKey", "PullFileBlockResponse",
    "PullFileTransferBlockRequest", "PullFileTransferBlockResult", "PushFileTransferBlockRequest",
    "PushFileTransferBlockResponse", "QueryChangeListAttachmentsChangedRequest",
    "QueryChangeListAttachmentsChangedResult", "QueryFileOpsChangedRequest",
    "QueryFileOpsChangedResult", "QueryStashChangedRequest", "QueryStashChangedResult",
    "QueryStashRequest", "QueryStashResult", "QuerySubmitProgressRequest",
    "QuerySubmitProgressResult", "QuerySubmitStashProgressRequest",
    "RaiseEventOnFileServersRequest", "RefreshWorkspaceRepositoryBranchRequest",
    "RefreshWorkspaceRepositoryBranchResult", "RefreshWorkspaceRequest", "RefreshWorkspaceResult",
    "RegisterFSRequest", "RegisterFSResult", "RepositoryBranchRequest", "RepositoryDesc",
    "RepositoryLinkDesc", "RepositoryMap", "RepositoryRequest", "RepositoryRules",
    "RequestChangeListAttachmentsRequest", "RequestChangeListAttachmentsResult",
    "RequestChangeListsRequest", "RequestChangeListsResult", "RequestFileOpsRequest",
    "RequestFileOpsResult", "RequestFilesResult", "RequestPullChangeListAttachmentRequest",
    "RequestPullFilesRequest", "RequestPullFilesResult", "RequestPullStashAttachmentRequest",
    "RequestPullStashFilesRequest", "RequestStashAttachmentsRequest",
    "RequestStashAttachmentsResult", "Segment", "ServerConfiguration", "ServerIdContainer",
    "ServerRules", "SetBranchAccessRequest", "SetDirectoryAccessRequest",
    "SetFSAccessToRepositoryRequest", "SetFileAccessRequest", "SetFileMaximumRevisionsRequest",
    "SetRepositoryAccessRequest", "StashChangeList", "StashChangeListResult",
    "StashFileTransferContractCompletionRequest", "StashOperation", "StashRequest",
    "SubmitChangeListAttachmentRequest", "SubmitChangeListAttachmentResult",
    "SubmitFileOperationsRequest", "SubmitFileOpsResult", "SubmitStashAttachmentRequest",
    "SubmitStashAttachmentResult", "SubmitStashRequest", "Tool", "UpdateFSInfoRequest",
    "UpdateFileServerDatabaseRequest", "UpdateOpenIdConnectConfigurationRequest",
    "UpdateServerRulesRequest", "UpdateUserDatabaseRequest", "UploadRepositoryMapRequest", "User",
    "UserDatabase", "UserGroup", "UserRequest", "Version", "VorlenKey", "VorlenResult",
    "WorkspaceCL", "WorkspaceDesc", "WorkspaceRefreshRepositoryBranchRequestEntry"};

// Eight of these sixteen names also stand in the shared list above: ChangeListAttachment and its
// list, FileServerAccess, DictionaryStringString, and the values UInt128, Int64, String and
// UInt64. They are not duplicates, because the test looks for repeats within one list and not
// across two. A contract that belongs to two sets therefore has to be listed once for each of
// them.
const char* const kVorlenFileServerJsonContext[] = {"FileServerStatus",
                                                    "ServerStatus",
                                                    "RepositoryStatus",
                                                    "BranchStatus",
                                                    "ChangeListAttachment",
                                                    "FileServerAccess",
                                                    "ListChangeListAttachment",
                                                    "DictionaryStringString",
                                                    "DictionaryStringServerStatus",
                                                    "DictionaryStringRepositoryStatus",
                                                    "DictionaryStringBranchStatus",
                                                    "FileServerStashAttachments",
                                                    "UInt128",
                                                    "Int64",
                                                    "String",
                                                    "UInt64"};

// The sorted maps are contracts of their own. SortedDictionaryUInt64UInt32 here and
// DictionaryUInt64UInt32 in the shared list are different names, and one cannot stand in for the
// other. The plain values are listed as well as the maps that contain them, since the comparison
// knows nothing of how contracts depend on each other: a value left out here would be reported as
// extra even though a map name mentions it.
const char* const kWorkspaceJsonContext[] = {"RefreshCacheFileData",
                                             "DictionaryUInt64RefreshCacheFileData",
                                             "SortedDictionaryUInt64Int64",
                                             "SortedDictionaryUInt64UInt32",
                                             "SortedDictionaryUInt64UInt64",
                                             "UInt128",
                                             "Int64",
                                             "UInt32",
                                             "UInt64"};

// Names are compared letter for letter, so a spelling such as "RervertResult" has to match the
// registered one exactly. Changing it only here would report the new spelling as missing and the
// old one as extra. A name that begins with "List" is not always a collection: ListFileHistory is
// listed among the collections, while ListOpsParams and ListStashesResult are records. The
// grouping serves the reader alone, because the test sorts the names before it compares them, so a
// new entry may go wherever it reads best.
const char* const kWorkspaceHelperJsonContext[] = {
    // Values and enumerations.
    "Boolean", "DateTime", "NullableDateTime", "Guid", "UInt128", "Int32", "Int64", "UInt32",
    "UInt64", "String", "Source", "ResultCode", "MergeResolutionContentExistence",
    "MergeResolutionContentSourceKind", "MergeResolutionItemStatus",
    "MergeResolutionOperationIntent", "MergeResolutionRequiredAction",
    "MergeResolutionSessionSourceType", "MergeResolutionSessionStatus", "MergeResolutionStrategy",
    "MergeResolutionStructuralResolution",
    // Collections: of values, of the records below, and the maps.
    "StringArray", "ListInt32", "ListString", "ListUInt64", "ListFileOperation",
    "ListStashChangeList", "ListWorkspaceCL", "ListMergeResolutionPlanItem",
    "ListMergeResolutionPlanSnapshot", "ListMergeResolutionSessionItem",
    "ListWorkspaceHelperChangeListOperation", "ListWorkspaceHelperRepositoryMapEntry",
    "ListWorkspaceHelperStashOperation", "ListWorkspaceHelperUndoRevisionEntry",
    "ListAvailableWorkspaceDesc", "ListFileHistory", "ListHistoryEntry", "ListRepositoryLinkDesc",
    "ListFileStatus", "ListUEFileOperation", "ListUERepositoryFileOperations", "ListUEWorkspaceCL",
    "DictionaryStringInt32", "DictionaryStringInt64", "DictionaryUInt64Int32",
    // The shared records it carries, under its own names where names meet.
    "ChangeList", "MoveInformation", "WorkspaceHelperChangeListOperation", "FileOperation",
    "StashChangeList", "WorkspaceHelperStashOperation", "RepositoryMap",
    "WorkspaceHelperRepositoryMapEntry", "WorkspaceCL", "CertificateReference",
    "MergeResolutionContentReference", "MergeResolutionPlanItem", "MergeResolutionPlanSnapshot",
    "MergeResolutionReverseCherryPickContext", "MergeResolutionSession",
    "MergeResolutionSessionItem", "MergeResolutionSessionStats",
    // Its own records: parameters, results, their nested records and the editor views.
    "WorkspaceHelperUndoRevisionEntry", "CleanWorkspaceParams", "CreateChangelistParams",
    "DeleteChangeListAttachmentParams", "DeleteChangelistParams", "DeleteStashAttachmentParams",
    "DeleteStashParams", "DeleteWorkspaceChangeListAttachmentParams",
    "DownloadChangeListAttachmentParams", "DownloadStashAttachmentParams",
    "DownloadWorkspaceChangeListAttachmentParams", "EditChangelistParams", "EditStashParams",
    "EditWorkspaceParams", "GetAvailableWorkspacesParams", "GetAvailableWorkspacesResult",
    "AvailableWorkspaceDesc", "GetHistoryParams", "GetHistoryResult", "FileHistory", "HistoryEntry",
    "ListChangeListAttachmentsParams", "ListChangelistsParams", "ListChangelistsResult",
    "ListOpsParams", "ListOpsResult", "ListStashAttachmentsParams", "ListStashesParams",
    "ListStashesResult", "ListWorkspaceChangeListAttachmentsParams", "LoadWorkspaceRequest",
    "LoadWorkspaceResult", "RepositoryLinkDesc", "LoadedWorkspaceDesc", "MarkForAddParams",
    "MarkForAddResult", "MarkForDeleteParams", "MarkForDeleteResult", "MarkForEditParams",
    "MarkForEditResult", "MoveParams", "MoveToChangelistParams", "Parameters",
    "ReconcileStatusParams", "ReconcileStatusResult", "FileStatus", "RefreshWorkspaceParams",
    "RervertResult", "RetrieveStashParams", "RevertParams", "SaveParams", "SaveResult",
    "ShowChangelistParams", "ShowChangelistResult", "ShowRevisionParams", "ShowRevisionResult",
    "StashChangelistParams", "SubmitWorkspaceCLParams", "SubmitWorkspaceFilesParams",
    "SyncToRevisionParams", "UEFileOperation", "UERepositoryFileOperations", "UEWorkspaceCL",
    "UndoRevisionParams", "UndoRevisionResult", "UpdateChangelistsStatusParams",
    "UpdateChangelistsStatusResult", "UpdateStatusParams", "UpdateStatusResult",
    "UploadChangeListAttachmentParams", "UploadStashAttachmentParams",
    "UploadWorkspaceChangeListAttachmentParams", "WorkspaceStatusDetails"};

// The smallest list, and the easiest one to follow through the test. Version, Int32 and String are
// also in the shared list; HostCommand appears in this one alone.
const char* const kVscmJsonContext[] = {"HostCommand", "Version", "Int32", "String"};

// Every set is compared with its list in both directions, so a contract that was dropped and one
// that was added without being listed each fail, and the message gives the name. A deliberate
// change to a set needs two edits here: the name in the array and the number in the case table.
TEST(StartupTest, EachContractSetHoldsExactlyItsContracts) {
  // This has to run before the sets are read below, because the test is about what start-up puts
  // into them.
  RegisterProcessComponents();
  struct Case {
    // A reference, so the case looks at the set itself and not at a copy taken when the table was
    // built.
    const ContractSet& set;
    // A vector rather than a set, because it keeps a name that was listed twice; a set would drop
    // the repeat silently and the check for duplicates could not see it. The names are std::string
    // so that the comparison is by text and not by the address of a literal.
    std::vector<std::string> names;
    // Written out by hand instead of being taken from the array, which makes it an independent
    // check. If "Version" vanished from both VscmJsonContext and its list, the two differences
    // would be empty, but three names would not match the 4 given here.
    size_t count;
  };
  const Case cases[] = {
      {AotJsonContext::Default(), {std::begin(kAotJsonContext), std::end(kAotJsonContext)}, 282},
      {VorlenFileServerJsonContext::Default(),
       {std::begin(kVorlenFileServerJsonContext), std::end(kVorlenFileServerJsonContext)},
       16},
      {WorkspaceJsonContext::Default(),
       {std::begin(kWorkspaceJsonContext), std::end(kWorkspaceJsonContext)},
       9},
      {WorkspaceHelperJsonContext::Default(),
       {std::begin(kWorkspaceHelperJsonContext), std::end(kWorkspaceHelperJsonContext)},
       136},
      {VscmJsonContext::Default(), {std::begin(kVscmJsonContext), std::end(kVscmJsonContext)}, 4}};
  for (const Case& c : cases) {
    // All five sets go through the same checks, so the set's own name is added to each failure
    // message to tell them apart.
    SCOPED_TRACE(c.set.name());
    // Besides removing repeats, this puts the names in the ascending order that set_difference
    // requires. The order is by character code, not by number: UInt128 comes before UInt32 because
    // '1' is less than '3', and ListUInt64 comes before ListUser because capitals precede small
    // letters.
    const std::set<std::string> want(c.names.begin(), c.names.end());
    // Were "Int32" listed twice in the last array, the vector would hold five names and the set
    // four. Being an ASSERT, this ends the whole test at once, so the sets after the faulty list
    // are not checked until the list is repaired.
    ASSERT_EQ(want.size(), c.names.size()) << "a name is listed twice";
    EXPECT_EQ(want.size(), c.count);
    // Used below without sorting, so the comparison relies on Names() returning the names in the
    // same ascending order as the std::set. A change to that order would break the differences
    // even when the contents are right.
    const std::vector<std::string> got = c.set.Names();
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    // What is listed but not registered. If start-up no longer added HostCommand, want would hold
    // four names and got three, and missing would be {"HostCommand"}.
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    // The same call with the ranges exchanged gives what is registered but not listed. Repeats are
    // counted, so a name that Names() returned twice would match the one in want once and leave
    // its second copy in extra.
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    // EXPECT rather than ASSERT, so that a renamed contract shows both halves in one run, the old
    // name as missing and the new one as extra, and the remaining sets are still checked.
    // PrintToString writes out the names, which the bare result of empty() would not show.
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
    // Asks the set for its own count instead of measuring the vector. Once the checks above hold,
    // Names() has exactly count entries, so a failure here alone means that size() and Names()
    // disagree.
    EXPECT_EQ(c.set.size(), c.count);
  }
}

}  // namespace
}  // namespace vscm
