// ResultCode: the unsigned 32-bit outcome code carried by every result record. 0 is success; the
// generic failures sit at the top of the range, the others are grouped by their high byte
// (0x80 administration, 0x81 repositories and branches, 0x82 file operations and access, 0x83
// user and connection, 0x84 parameters, 0x85 file transfer, 0x86 authentication, 0x87 external
// tools, 0x89 stashes, 0x8A attachments). The values travel on the wire: never renumber them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vscm {

// The one table of codes: X(name, value). The enumeration, the names and the code tables of the
// translator are all made from it.
#define VSCM_RESULT_CODES(X)                         \
  X(Ok, 0)                                           \
  X(Failed, 0xFFFFFFFF)                              \
  X(Exception, 0xFFFFFFFE)                           \
  X(CryptoError, 0xFFFFFFFD)                         \
  X(IncompatibleVersion, 0xFFFFFFFB)                 \
  X(Timeout, 0xFFFFFFFA)                             \
  X(ConnectionRefused, 0xFFFFFFEF)                   \
  X(AdminError, 0x80000000)                          \
  X(UserGroupAlreadyExists, 0x80000001)              \
  X(UserAlreadyExists, 0x80000002)                   \
  X(InvalidUserGroup, 0x80000003)                    \
  X(InvalidUser, 0x80000004)                         \
  X(UserGroupNotEmpty, 0x80000005)                   \
  X(UserGroupCannotBeDeleted, 0x80000006)            \
  X(FileServerAlreadyExists, 0x80000007)             \
  X(FileServerDoesNotExist, 0x80000008)              \
  X(FileServerPrimaryAccessAlreadyTaken, 0x80000009) \
  X(FileServerCannotBeDeleted, 0x8000000A)           \
  X(RepositoryMapAlreadyExists, 0x8000000B)          \
  X(InvalidRepository, 0x81000001)                   \
  X(BranchAlreadyExists, 0x81000002)                 \
  X(RepositoryAlreadyExists, 0x81000003)             \
  X(BranchCannotBeDeleted, 0x81000004)               \
  X(BranchHasChildBranches, 0x81000005)              \
  X(InvalidBranch, 0x82000001)                       \
  X(InvalidFileOperation, 0x82000002)                \
  X(FileLockedByOtherUser, 0x82000003)               \
  X(FileLockedOutForSubmit, 0x82000004)              \
  X(FileNotAtHeadRevision, 0x82000005)               \
  X(FileAlreadyPresentAtHead, 0x82000006)            \
  X(FileDoesNotExist, 0x82000007)                    \
  X(FileServerNotAvailable, 0x82000008)              \
  X(RequiresReadAccess, 0x82000009)                  \
  X(RequiresWriteAccess, 0x8200000A)                 \
  X(RequiresSuperUserAccess, 0x8200000B)             \
  X(FileStillPresent, 0x8200000C)                    \
  X(NoFilesToSubmit, 0x8200000D)                     \
  X(FileAlreadyDeletedAtHead, 0x8200000E)            \
  X(InvalidMoveDestination, 0x8200000F)              \
  X(InvalidMoveSource, 0x82000010)                   \
  X(MissingMatchingMoveOp, 0x82000011)               \
  X(FileIsIgnored, 0x82000012)                       \
  X(FileCannotBeMoved, 0x82000013)                   \
  X(NoFilesToRevert, 0x82000014)                     \
  X(InvalidMoveRepository, 0x82000015)               \
  X(NoFilesToPull, 0x82000016)                       \
  X(UserError, 0x83000000)                           \
  X(UserNotLoggedIn, 0x83000001)                     \
  X(UserLoggedInFromAnotherMachine, 0x83000002)      \
  X(InvalidCredentials, 0x83000003)                  \
  X(CannotResolveHost, 0x83000004)                   \
  X(ConnectionLost, 0x83000005)                      \
  X(InvalidCertificate, 0x83000006)                  \
  X(InvalidServerCertificate, 0x83000007)            \
  X(BackupServerAccessDenied, 0x83000008)            \
  X(InvalidParameters, 0x84000000)                   \
  X(NotImplemented, 0x84000001)                      \
  X(FailedParameterValidation, 0x84000002)           \
  X(FailedParameterValidation_Severe, 0x84000003)    \
  X(InvalidFTContractId, 0x85000001)                 \
  X(FileAlreadyTransferred, 0x85000002)              \
  X(InvalidFTFileId, 0x85000003)                     \
  X(FileTransferSizeDoesNotMatch, 0x85000004)        \
  X(FileTransferError, 0x85000005)                   \
  X(FileTransferOutOfOrderData, 0x85000007)          \
  X(FileTransferFailedToOpenFile, 0x85000008)        \
  X(FileTransferFailedToReadFile, 0x85000009)        \
  X(FileTransferCanceled, 0x8500000A)                \
  X(FileTransferContinue, 0x8500000B)                \
  X(InvalidPullSessionId, 0x8500000C)                \
  X(FileTransferWaitForFS, 0x8500000D)               \
  X(InvalidMD5OnFile, 0x8500000E)                    \
  X(ConnectionToFileServerFailed, 0x8500000F)        \
  X(AuthenticationError, 0x86000000)                 \
  X(InvalidSignature, 0x86000003)                    \
  X(CannotFindDiffTool, 0x87000001)                  \
  X(FailedToRunDiffTool, 0x87000002)                 \
  X(FailedToBackupFilesToLocalStash, 0x89000000)     \
  X(NoStashAccess, 0x89000001)                       \
  X(NoAttachmentsOnDefaultCL, 0x8A000000)

enum class ResultCode : uint32_t {
#define VSCM_RESULT_CODE_ENUM_(name, value) name = value,
  VSCM_RESULT_CODES(VSCM_RESULT_CODE_ENUM_)
#undef VSCM_RESULT_CODE_ENUM_
};

// The member name of a code, or nothing for a value that is no member.
std::optional<std::string_view> ResultCodeName(ResultCode code);
// The member name, or the unsigned decimal number for a value that is no member.
std::string ResultCodeToString(ResultCode code);
// Every member, in declaration order.
std::span<const ResultCode> AllResultCodes();

}  // namespace vscm
