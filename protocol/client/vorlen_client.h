// VorlenClient: the client side of a connection to the central server. It resolves the server's
// endpoint, opens the TLS connection (pinning the server's certificate, or asking the caller on
// first use), logs in with the password challenge, and then sends one request at a time and
// waits for its typed result. No operation raises an error: every outcome, a dead connection
// and a silent server included, comes back as a result carrying a code.
//
// One client serves one thread at a time and takes no lock; callers make a new client for every
// login and call Release when done. After a request timed out the connection stays faulted and
// every operation answers ConnectionLost until the caller logs in again with a new client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/oidc/oidc_token_service.h"
#include "foundation/text/composite_format.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/text_id.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/oidc_configuration.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/records/attachment_records.h"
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
#include "protocol/records/upload_records.h"
#include "protocol/records/user_admin_records.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// The identity-provider challenge is answered through the sign-in client's
// OIDCTokenAcquireHandler (foundation/oidc/oidc_token_service.h): the front end and the
// workspace engine supply it. It should stop early when its cancellation token is cancelled; a
// cancelled call counts as timed out whatever it returns. A failed status or an exception counts
// as a failed sign-in with its message.

class VorlenClient {
 public:
  // Results of operations whose reply may be any result; may be one of the client's two shared
  // results, so callers treat them as read-only.
  using AnyResult = std::shared_ptr<const VorlenResult>;
  // Trust on first use: asked with the upper-case hex SHA-256 thumbprint of a server that has
  // no pinned thumbprint yet; true pins it for this login.
  using AcceptCertificateCallback = std::function<bool(const std::string& sha256_thumbprint)>;
  // The silence after which a request gives up.
  static constexpr std::chrono::milliseconds kRequestTimeout{10'000};

  VorlenClient();
  ~VorlenClient();
  VorlenClient(const VorlenClient&) = delete;
  VorlenClient& operator=(const VorlenClient&) = delete;

  // Stores the log label and the server's "host:port"; connects nothing.
  bool Initialize(std::string name, std::string endpoint);

  // Connects and logs in. On success the server's LogInChallengeResponseResult (code Ok).
  // `client_certificate` may be null (a self-signed one is presented). `token_handler` answers
  // an identity-provider challenge within `oidc_timeout_ms` (0 or less: no limit). With a blank
  // `expected_sha256_thumbprint` and an `accept_certificate` callback the server's certificate
  // is first fetched and shown to the callback; without either (and without
  // `server_must_be_trusted`) the connection fails closed.
  AnyResult Login(const std::string& user_name, const VorlenKey& key, bool server_must_be_trusted,
                  std::shared_ptr<const Certificate> client_certificate,
                  OIDCTokenAcquireHandler token_handler, std::stop_token cancel,
                  int oidc_timeout_ms, std::optional<std::string> expected_sha256_thumbprint,
                  AcceptCertificateCallback accept_certificate);
  // What every caller passes as the identity-provider timeout: five minutes.
  static constexpr int kDefaultOidcTimeoutMs = 300'000;

  // Closes and forgets the connection.
  void Release();
  // Connected, not terminated, and logged in.
  bool IsConnectionOpened() const;
  // There is a connection and it faulted (a timed-out request faults it).
  bool IsConnectionFaulted() const;

  const std::string& Name() const { return name_; }
  const std::string& Endpoint() const { return endpoint_; }
  const std::string& UserName() const { return user_name_; }
  bool LoggedIn() const { return logged_in_; }
  // The connection of the last Login; null before it and after Release.
  const std::shared_ptr<TcpConnection>& Connection() const { return connection_; }
  const AnyResult& FailedResult() const { return failed_result_; }
  const AnyResult& NotLoggedInResult() const { return not_logged_in_result_; }

  // --- Request operations, one per request the client sends -----------------------------------
  using Text = std::optional<std::string>;

  std::shared_ptr<GetOpenIdConnectConfigurationResult> GetOpenIdConnectConfiguration();
  // An absent configuration is refused with InvalidParameters without contacting the server.
  AnyResult UpdateOpenIdConnectConfiguration(std::optional<OIDCConfiguration> configuration);
  std::shared_ptr<GetServerInfoResult> GetServerInfo();
  std::shared_ptr<GetRepositoryInfoResult> GetRepositoryInfo(Text repositoryName);
  std::shared_ptr<GetRepositoryBranchInfoResult> GetRepositoryBranchInfo(Text repositoryName,
                                                                         Text branchName);
  AnyResult CreateUserGroup(Text userGroupName);
  std::shared_ptr<GetUserDatabaseResult> GetUserDatabase();
  AnyResult CreateUser(Text userName, Text loginName, Text authMethod, Text password,
                       bool requiresCertificate, Text certificateThumbprint, Text groupName,
                       std::optional<std::vector<std::string>> groups);
  std::shared_ptr<AllocateServerIdResult> AllocateServerId();
  // Writes its own line: INFO on success, ERROR on failure, both with the time taken.
  AnyResult EditUser(Text userName, bool updateLoginName, Text loginName, bool updateAuthMethod,
                     Text authMethod, bool updatePassword, Text password,
                     bool updateRequireCertificate, bool updateCertificateThumbprint,
                     bool requireCertificate, Text certificateThumbprint);
  AnyResult DeleteUser(Text userName);
  AnyResult AssignUserToGroup(Text userName, Text groupName, bool remove);
  std::shared_ptr<RegisterFSResult> RegisterFS(Text endpoint, std::optional<VorlenKey> key);
  std::shared_ptr<GetServerBackupDataResult> GetServerBackupData();
  AnyResult CreateRepository(Text repositoryName);
  // Sends the administration request DeleteRepositoryBranchRequest.
  AnyResult DeleteBranch(Text repositoryName, Text branchName);
  std::shared_ptr<GetFSDatabaseResult> GetFSDatabase();
  // Takes the list: a mark of many files sends its operations without keeping a second copy.
  std::shared_ptr<FileOpResult> FileOp(Text repositoryName, Text branchName,
                                       FileOperationList fileOperations);
  std::shared_ptr<RequestPullFilesResult> RequestPullFiles(
      Text repositoryName, Text branchName, Text fileServerName,
      std::optional<RevisionsByUID> filesAndRevisions);
  std::shared_ptr<RequestPullFilesResult> RequestPullStashFiles(
      Text stashId, Text stashRevisionId, std::optional<std::vector<uint64_t>> wuids);
  std::shared_ptr<SubmitFileOpsResult> SubmitFileOperations(
      Text workspace, Text repositoryName, Text branchName, Text description,
      std::optional<std::vector<FileOperationSubmitInfo>> fileOperationsIDs);
  // On success with a non-zero AssignedId, writes it into `stash`'s Id.
  std::shared_ptr<SubmitFileOpsResult> SubmitStash(StashChangeList& stash,
                                                   bool replaceExistingStash);
  AnyResult EditStash(Text guid, Text description, std::optional<std::vector<int32_t>> owners,
                      std::optional<std::vector<int32_t>> viewers);
  std::shared_ptr<QuerySubmitProgressResult> QuerySubmissionProgress(Text repositoryName,
                                                                     Text branchName,
                                                                     uint64_t contractId);
  std::shared_ptr<QuerySubmitProgressResult> QueryStashSubmissionProgress(uint64_t contractId);
  std::shared_ptr<RequestChangeListsResult> RequestChangeLists(Text repositoryName, Text branchName,
                                                               uint64_t startCLID);
  // Sends the workspace engine's request as it is.
  std::shared_ptr<RefreshWorkspaceResult> RefreshWorkspace(const RefreshWorkspaceRequest& request);
  std::shared_ptr<RequestChangeListAttachmentsResult> RequestChangeListAttachments(
      Text repositoryName, Text branchName, std::optional<std::vector<uint64_t>> clids);
  // A blank key becomes the lower-cased file name.
  std::shared_ptr<SubmitChangeListAttachmentResult> SubmitChangeListAttachment(
      Text repositoryName, Text branchName, uint64_t clid, Text key, Text originalFilename,
      int64_t size);
  std::shared_ptr<RequestPullFilesResult> RequestPullChangeListAttachment(Text repositoryName,
                                                                          Text branchName,
                                                                          uint64_t clid, Text key);
  AnyResult DeleteChangeListAttachment(Text repositoryName, Text branchName, uint64_t clid,
                                       Text key);
  std::shared_ptr<RequestStashAttachmentsResult> RequestStashAttachments(Text stashGUID);
  std::shared_ptr<SubmitStashAttachmentResult> SubmitStashAttachment(Text stashGUID, Text key,
                                                                     Text originalFilename,
                                                                     int64_t size);
  std::shared_ptr<RequestPullFilesResult> RequestPullStashAttachment(Text stashGUID, Text key);
  AnyResult DeleteStashAttachment(Text stashGUID, Text key);
  // A failure keeps only its code; an Ok reply of another type counts as Timeout.
  std::shared_ptr<QueryFileOpsChangedResult> QueryFileOpsChanged(Text repositoryName,
                                                                 Text branchName,
                                                                 uint64_t timeStamp);
  std::shared_ptr<RequestFileOpsResult> RequestFileOps(
      Text repositoryName, Text branchName, std::optional<std::vector<uint64_t>> knownIds);
  AnyResult DeleteFileOp(Text repositoryName, Text branchName,
                         std::optional<std::vector<uint64_t>> opIds);
  std::shared_ptr<QueryStashChangedResult> QueryStashChanged(uint64_t timeStamp);
  std::shared_ptr<QueryStashResult> QueryStash(std::optional<std::vector<std::string>> stashGUIDs);
  AnyResult DeleteStash(Text stashGUID);
  AnyResult FileTransferContractCompletion(Text repositoryName, Text branchName,
                                           uint64_t contractId, Text stashId, ResultCode resultCode,
                                           std::optional<MD5sByUID> md5s);
  AnyResult StashFileTransferContractCompletion(uint64_t contractId, Text stashId,
                                                ResultCode resultCode,
                                                std::optional<MD5sByUID> md5s);
  AnyResult UploadRepositoryMap(std::optional<RepositoryMap> repositoryMap, bool overwrite);

  // How an operation differs from the common shape: its failure line, its result when no reply
  // came, whether it tests for a missing connection, and its result for an internal error.
  enum class NoReply { kTimeout, kFailed, kSharedFailed };
  enum class NoConnection { kNotTested, kNewNotLoggedIn, kSharedNotLoggedIn };
  enum class OnError { kFailed, kException };
  struct Operation {
    DiagTextId log = DiagTextId::None;  // None: no result line
    NoReply no_reply = NoReply::kTimeout;
    NoConnection no_connection = NoConnection::kNotTested;
    OnError on_error = OnError::kFailed;
  };

 private:
  // A reply converted to R: R itself, or a new R with the code and messages of another result;
  // null for no reply or one that is no result.
  template <class R>
  static std::shared_ptr<R> ConvertResult(std::unique_ptr<Record> reply);
  template <class R>
  static std::shared_ptr<R> MakeResult(ResultCode code);

  // The common shape of every operation. R is the result type, or VorlenResult for operations
  // that take any result as it is. `elapsed_ms` receives the time the request took.
  // `request` is a `const Record&`, or a `std::unique_ptr<Record>` for a request that may be
  // freed once it is written (one that holds much).
  template <class R, class Request>
  auto Run(const Operation& op, Request&& request, std::initializer_list<FormatArg> args,
           int64_t* elapsed_ms = nullptr);
  // Run with the operation's own conversion of the reply (null: no reply).
  template <class R, class Request, class Convert>
  auto RunWith(const Operation& op, Request&& request, std::initializer_list<FormatArg> args,
               int64_t* elapsed_ms, Convert convert);

  // Sends and waits; a send failure answers as a Failed result, silence as null.
  std::unique_ptr<Record> Send(const Record& request);
  // The same, freeing the request as soon as its frame is made.
  std::unique_ptr<Record> Send(std::unique_ptr<Record> request);
  // The failure line of an operation (nothing for Ok).
  void LogIt(DiagTextId message, const VorlenResult& result, int64_t elapsed_ms,
             std::initializer_list<FormatArg> args) const;
  // The per-file error lines of a failed file-operation or submission result.
  void LogFileOperationErrors(const VorlenResult& result,
                              const std::optional<std::vector<FileOperationError>>& errors) const;

  // Login's pieces.
  // An error status stands for an error raised on the way (answered with Exception).
  struct LoginArgs {
    const std::string& user_name;
    const VorlenKey& key;
    bool server_must_be_trusted;
    std::shared_ptr<const Certificate> client_certificate;
    const OIDCTokenAcquireHandler& token_handler;
    std::stop_token cancel;
    int oidc_timeout_ms;
    std::optional<std::string> expected_thumbprint;
    const AcceptCertificateCallback& accept;
  };
  Result<AnyResult> LoginUnchecked(LoginArgs args, std::string* connect_label);
  Result<AnyResult> Authenticate(const LoginArgs& args);
  // The response to an identity-provider challenge, or the result that ends the login.
  Result<std::variant<LogInChallengeResponseRequest, AnyResult>> AnswerOidcChallenge(
      const LoginResult::OIDCChallenge& challenge, const LoginArgs& args);
  void OnTcpConnectionPingReceived(TcpConnection& connection);

  std::shared_ptr<TcpConnection> connection_;
  std::string name_;
  std::string endpoint_;
  std::string user_name_;
  const LogManager::AotLog* logger_ = nullptr;
  bool logged_in_ = false;
  const AnyResult failed_result_;
  const AnyResult not_logged_in_result_;
};

}  // namespace vscm
