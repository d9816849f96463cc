// eRequestType: the code a request names its kind with, and the one table of every code with the
// record that carries it and the group base the record derives from. The enumeration, each
// record's GetRequestType, the group checks and the registration of the request records are
// all made from this table, so adding a request is adding its record and one row here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vscm {

// The table, one row per code in code order, three kinds of rows:
//   X(Code, Value, Record, Group)  a code with its declared record and the record's group base;
//   P(Code, Value, Record, Group)  a code whose record is not declared yet (none is now): turn
//                                  the row into an X row when it lands, and include its header
//                                  where the table is expanded (protocol_records.cpp and the
//                                  request-type test);
//   N(Code, Value)                 a code without a record; nothing sends it.
// Values travel on the wire: never renumber them. The gaps (0x101D, 0x2009, 0x200A, 0x3007 to
// 0x3009, 0x400B, 0x400C, 0x4012 to 0x4016) are no codes.
#define VSCM_REQUEST_TYPES(X, P, N)                                                               \
  /* Administration */                                                                            \
  X(CreateUserGroup, 0x1000, CreateUserGroupRequest, AdminRequest)                                \
  X(DeleteUserGroup, 0x1001, DeleteUserGroupRequest, AdminRequest)                                \
  X(GetUserDatabase, 0x1002, GetUserDatabaseRequest, AdminRequest)                                \
  X(CreateUser, 0x1003, CreateUserRequest, AdminRequest)                                          \
  X(ChangeUserPassword, 0x1004, ChangeUserPasswordRequest, AdminRequest)                          \
  X(ChangeUserCertSettings, 0x1005, ChangeUserCertSettingsRequest, AdminRequest)                  \
  X(GetUserInfo, 0x1006, GetUserInfoRequest, AdminRequest)                                        \
  X(DeleteUser, 0x1007, DeleteUserRequest, AdminRequest)                                          \
  X(AssignUserToGroup, 0x1008, AssignUserToGroupRequest, AdminRequest)                            \
  X(CreateRepository, 0x1009, CreateRepositoryRequest, AdminRequest)                              \
  X(DeleteRepository, 0x100A, DeleteRepositoryRequest, AdminRequest)                              \
  N(SetServerAccess, 0x100B)                                                                      \
  X(SetRepositoryAccess, 0x100C, SetRepositoryAccessRequest, AdminRequest)                        \
  X(SetBranchAccess, 0x100D, SetBranchAccessRequest, AdminRequest)                                \
  X(SetDirectoryAccess, 0x100E, SetDirectoryAccessRequest, AdminRequest)                          \
  X(SetFileAccess, 0x100F, SetFileAccessRequest, AdminRequest)                                    \
  X(GetFSDatabase, 0x1010, GetFSDatabaseRequest, AdminRequest)                                    \
  X(CreateFSInfo, 0x1011, CreateFSInfoRequest, AdminRequest)                                      \
  X(DeleteFSInfo, 0x1012, DeleteFSInfoRequest, AdminRequest)                                      \
  X(UpdateFSInfo, 0x1013, UpdateFSInfoRequest, AdminRequest)                                      \
  X(SetFSAccessToRepository, 0x1014, SetFSAccessToRepositoryRequest, AdminRequest)                \
  X(RaiseEventOnFileServers, 0x1015, RaiseEventOnFileServersRequest, AdminRequest)                \
  X(SetFileMaximumRevision, 0x1016, SetFileMaximumRevisionsRequest, AdminRequest)                 \
  N(SetDirectoryMaximumRevision, 0x1017)                                                          \
  X(UploadRepositoryMap, 0x1018, UploadRepositoryMapRequest, AdminRequest)                        \
  X(GetOpenIdConnectConfiguration, 0x1019, GetOpenIdConnectConfigurationRequest, AdminRequest)    \
  X(UpdateOpenIdConnectConfiguration, 0x101A, UpdateOpenIdConnectConfigurationRequest,            \
    AdminRequest)                                                                                 \
  X(ChangeUserLoginName, 0x101B, ChangeUserLoginNameRequest, AdminRequest)                        \
  X(DeleteRepositoryBranch, 0x101C, DeleteRepositoryBranchRequest, AdminRequest)                  \
  X(EditUser, 0x101E, EditUserRequest, AdminRequest)                                              \
  /* User and session */                                                                          \
  X(Login, 0x2000, LoginRequest, UserRequest)                                                     \
  X(LogInChallengeResponse, 0x2001, LogInChallengeResponseRequest, UserRequest)                   \
  X(LogOut, 0x2002, LogOutRequest, UserRequest)                                                   \
  X(GetServerInfo, 0x2003, GetServerInfoRequest, UserRequest)                                     \
  X(GetRepositoryInfo, 0x2004, GetRepositoryInfoRequest, UserRequest)                             \
  X(GetRepositoryBranchInfo, 0x2005, GetRepositoryBranchInfoRequest, UserRequest)                 \
  X(GetRepositoryFSInfo, 0x2006, GetRepositoryFSInfoRequest, UserRequest)                         \
  /* A branch request whose code lies among the user codes. */                                    \
  X(GetDirectoryInfo, 0x2007, GetDirectoryInfoRequest, RepositoryBranchRequest)                   \
  X(RegisterFS, 0x2008, RegisterFSRequest, UserRequest)                                           \
  X(GetServerBackupData, 0x200B, GetServerBackupDataRequest, UserRequest)                         \
  X(AllocateServerId, 0x200C, AllocateServerIdRequest, UserRequest)                               \
  /* Repository and stash */                                                                      \
  X(CreateBranch, 0x3000, CreateBranchRequest, RepositoryRequest)                                 \
  X(QueryStashChanged, 0x3001, QueryStashChangedRequest, StashRequest)                            \
  X(QueryStash, 0x3002, QueryStashRequest, StashRequest)                                          \
  X(DeleteStash, 0x3003, DeleteStashRequest, StashRequest)                                        \
  X(QuerySubmitStashProgress, 0x3004, QuerySubmitStashProgressRequest, StashRequest)              \
  X(StashFileTransferContractCompletion, 0x3005, StashFileTransferContractCompletionRequest,      \
    StashRequest)                                                                                 \
  X(DeleteBranch, 0x3006, DeleteBranchRequest, RepositoryRequest)                                 \
  X(RequestStashAttachments, 0x300A, RequestStashAttachmentsRequest, StashRequest)                \
  X(SubmitStashAttachment, 0x300B, SubmitStashAttachmentRequest, StashRequest)                    \
  X(RequestPullStashAttachment, 0x300C, RequestPullStashAttachmentRequest, StashRequest)          \
  X(DeleteStashAttachment, 0x300D, DeleteStashAttachmentRequest, StashRequest)                    \
  /* Branch, file operations and server-internal branch messages; three stash requests. */        \
  X(QueryFileOpsChanged, 0x4000, QueryFileOpsChangedRequest, RepositoryBranchRequest)             \
  X(FileOp, 0x4001, FileOpRequest, RepositoryBranchRequest)                                       \
  X(SubmitFileOperations, 0x4002, SubmitFileOperationsRequest, RepositoryBranchRequest)           \
  X(QuerySubmitProgress, 0x4003, QuerySubmitProgressRequest, RepositoryBranchRequest)             \
  X(SubmitStash, 0x4004, SubmitStashRequest, StashRequest)                                        \
  X(RequestChangeLists, 0x4005, RequestChangeListsRequest, RepositoryBranchRequest)               \
  X(RequestFileOps, 0x4006, RequestFileOpsRequest, RepositoryBranchRequest)                       \
  X(DeleteFileOp, 0x4007, DeleteFileOpRequest, RepositoryBranchRequest)                           \
  X(FileTransferContractCompletion, 0x4008, FileTransferContractCompletionRequest,                \
    RepositoryBranchRequest)                                                                      \
  X(RequestPullFiles, 0x4009, RequestPullFilesRequest, RepositoryBranchRequest)                   \
  X(RequestPullStashFiles, 0x400A, RequestPullStashFilesRequest, StashRequest)                    \
  X(UpdateUserDatabase, 0x400D, UpdateUserDatabaseRequest, RepositoryBranchRequest)               \
  X(UpdateFileServerDatabase, 0x400E, UpdateFileServerDatabaseRequest, RepositoryBranchRequest)   \
  X(UpdateServerRules, 0x400F, UpdateServerRulesRequest, RepositoryBranchRequest)                 \
  X(CompleteSubmissionProcess, 0x4010, CompleteSubmissionProcessRequest, RepositoryBranchRequest) \
  X(EditStash, 0x4011, EditStashRequest, StashRequest)                                            \
  X(RequestChangeListAttachments, 0x4017, RequestChangeListAttachmentsRequest,                    \
    RepositoryBranchRequest)                                                                      \
  X(QueryChangeListAttachmentsChanged, 0x4018, QueryChangeListAttachmentsChangedRequest,          \
    RepositoryBranchRequest)                                                                      \
  X(SubmitChangeListAttachment, 0x4019, SubmitChangeListAttachmentRequest,                        \
    RepositoryBranchRequest)                                                                      \
  X(RequestPullChangeListAttachment, 0x401A, RequestPullChangeListAttachmentRequest,              \
    RepositoryBranchRequest)                                                                      \
  X(DeleteChangeListAttachment, 0x401B, DeleteChangeListAttachmentRequest,                        \
    RepositoryBranchRequest)                                                                      \
  X(RefreshWorkspace, 0x401C, RefreshWorkspaceRequest, VorlenRequest)                             \
  X(RefreshWorkspaceRepositoryBranch, 0x401D, RefreshWorkspaceRepositoryBranchRequest,            \
    RepositoryBranchRequest)                                                                      \
  /* File server */                                                                               \
  X(FileServerEvent, 0x5000, FileServerEvent, FileServerRequest)                                  \
  X(FileTransferPush, 0x5001, FileServerPushContractRequest, FileServerRequest)                   \
  X(FileTransferPull, 0x5002, FileServerPullContractRequest, FileServerRequest)                   \
  X(PushFileBlock, 0x5003, PushFileTransferBlockRequest, FileServerRequest)                       \
  N(InitiatePull, 0x5004)                                                                         \
  X(PullFileTransferBlock, 0x5005, PullFileTransferBlockRequest, FileServerRequest)               \
  X(InitiatePush, 0x5006, InitiatePushRequest, FileServerRequest)

#define VSCM_REQUEST_TYPE_ROW_(code, value, ...) code = value,
#define VSCM_REQUEST_TYPE_NONE_(code, value) code = value,
enum class eRequestType : uint32_t {
  VSCM_REQUEST_TYPES(VSCM_REQUEST_TYPE_ROW_, VSCM_REQUEST_TYPE_ROW_, VSCM_REQUEST_TYPE_NONE_)
};
#undef VSCM_REQUEST_TYPE_ROW_
#undef VSCM_REQUEST_TYPE_NONE_

// The member name of a code, or nothing for a value that is no member.
std::optional<std::string_view> RequestTypeName(eRequestType type);
// Every member, in code order.
std::span<const eRequestType> AllRequestTypes();

class VorlenRequest;
class AdminRequest;
class UserRequest;
class RepositoryRequest;
class RepositoryBranchRequest;
class StashRequest;
class FileServerRequest;

// RequestTypeOf<R>: the code and group base of request record R, from its row of the table.
template <class R>
struct RequestTypeOf;

#define VSCM_REQUEST_TYPE_TRAITS_(code, value, Record, Group) \
  class Record;                                               \
  template <>                                                 \
  struct RequestTypeOf<Record> {                              \
    static constexpr eRequestType kType = eRequestType::code; \
    using GroupBase = Group;                                  \
  };
#define VSCM_REQUEST_TYPE_SKIP_(...)
VSCM_REQUEST_TYPES(VSCM_REQUEST_TYPE_TRAITS_, VSCM_REQUEST_TYPE_SKIP_, VSCM_REQUEST_TYPE_SKIP_)
#undef VSCM_REQUEST_TYPE_TRAITS_
#undef VSCM_REQUEST_TYPE_SKIP_

}  // namespace vscm
