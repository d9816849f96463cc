// The central server between the wire and the handlers: connection authentication, the intake
// checks of each command, the queue, and the dispatch by family and request code.
#include <exception>

#include "foundation/crypto/crypto.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/text.h"
#include "foundation/values/version.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/session_records.h"
#include "protocol/records/user_admin_records.h"
#include "protocol/results/validation.h"
#include "server/startup/vorlen_server.h"

namespace vscm {
namespace {

std::string RequestName(eRequestType type) {
  auto name = RequestTypeName(type);
  return name ? std::string(*name) : std::to_string(static_cast<uint32_t>(type));
}

// Requests the server sends only to itself (hand-overs to branches, submission completion,
// events for file servers): a connection never gets them through.
bool IsServerOnlyRequest(eRequestType type) {
  switch (type) {
    // The server builds a connection's login request itself, with the TLS client certificate;
    // one sent on a connection would name any user and carry a certificate of the peer's own
    // making.
    case eRequestType::Login:
    case eRequestType::UpdateUserDatabase:
    case eRequestType::UpdateFileServerDatabase:
    case eRequestType::UpdateServerRules:
    case eRequestType::CompleteSubmissionProcess:
    case eRequestType::RaiseEventOnFileServers:
      return true;
    // A code not listed above is let through from connections, so a new request that the server
    // sends only to itself has to be added to the list.
    default:
      return false;
  }
}

// Leaves RequestInFlight alone, so a caller that keeps the connection open must set the flag back
// to 0 itself. Otherwise the next command would count as a second one and close the connection.
void SendPlain(TcpConnection& connection, ResultCode code) {
  connection.SendCommand(VorlenResult(code));
}

}  // namespace

// Prepares the connection's session and queues its login. The true it returns says only that the
// login was handed to AddRequest; whether the user is accepted shows later in the result.
bool VorlenServer::AuthenticateTcpConnection(TcpConnection& connection) {
  // The login runs on the worker through the queue; the reader does not wait for it. Until its
  // answer went out the connection counts as busy, so a command sent before it closes the
  // connection, and a refusal closes it once the answer is sent.
  const Auth* auth = connection.ReceivedAuth();
  const std::string user = auth && auth->User ? *auth->User : std::string();
  // The session holds the connection weakly, while the connection's receive callback holds the
  // session strongly. Strong pointers both ways would be a cycle that keeps both alive.
  auto session = std::make_shared<ConnectionSession>(connection.weak_from_this(), user);
  session->RequestInFlight.store(1);
  auto context = std::make_shared<RequestContext>(
      user,
      std::make_unique<LoginRequest>(user, std::string(LoginRequest::kServerMachineName),
                                     connection.PeerCertificate()),
      session);
  // For a login, Ok means that a challenge was issued; the answer to it comes later as a separate
  // command through the receive callback.
  context->AfterResultSent = [this](RequestContext& c, const VorlenResult& result) {
    auto conn = c.Connection();
    if (!conn) return;
    if (result.Code != ResultCode::Ok) {
      conn->Close();
      return;
    }
    DiagLogExtensions::DiagInfo(&log_, DiagTextId::VorlenServer_Log_UserHasConnectedFrom,
                                {c.User(), conn->EndPoint()});
  };
  {
    MutexLock lock(sessions_mu_);
    // The list does not keep sessions alive. Dropping the expired entries at each new connection
    // stops it from growing with every connection ever made.
    std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
    sessions_.push_back(session);
  }
  connection.set_OnReceiveCommand([this, session](TcpConnection&, std::unique_ptr<Record> record) {
    TcpChannel_OnReceiveCommand(session, std::move(record));
  });
  AddRequest(std::move(context));
  return true;
}

// Closes the connections of one user and forgets the user's logins and session key. The session
// given as spare is left open; null spares none. The count returned covers only sessions whose
// connection still exists: three sessions, one of them without a connection, give 2.
int VorlenServer::DisconnectUser(const User& user, const ConnectionSession* spare) {
  std::vector<std::shared_ptr<ConnectionSession>> theirs;
  {
    MutexLock lock(sessions_mu_);
    for (const auto& w : sessions_) {
      auto session = w.lock();
      if (!session || session.get() == spare) continue;
      // A session carries the login name from the connection until the challenge is answered, and
      // the user's Name after that, so both have to be compared.
      const std::string acting = session->User();
      if (acting == user.Name.value_or("") ||
          (user.LoginName && EqualsOrdinalIgnoreCase(acting, *user.LoginName))) {
        theirs.push_back(std::move(session));
      }
    }
  }
  int closed = 0;
  // The connections are closed after sessions_mu_ is released, so nothing that Close sets off in
  // this thread runs under that lock. The shared pointers in theirs keep the sessions alive until
  // then.
  for (const auto& session : theirs) {
    if (auto connection = session->Connection()) {
      connection->Close();
      ++closed;
    }
  }
  login_.ForgetUser(user.Id);
  return closed;
}

// Takes one command from a connection through the checks and then runs it here by RunAtIntake or
// queues it for the worker. The order matters: the type is looked at only after Validate has
// passed.
void VorlenServer::TcpChannel_OnReceiveCommand(const std::shared_ptr<ConnectionSession>& session,
                                               std::unique_ptr<Record> record) {
  auto connection = session->Connection();
  if (!connection) return;
  // A file server's answer to a contract is no request.
  if (dynamic_cast<VorlenResult*>(record.get()) != nullptr &&
      file_servers_.DeliverReply(connection.get(), record)) {
    // Replies are taken out before the one-request check, so a file server can answer a contract
    // while a request of its own is pending. A result that DeliverReply does not take goes on
    // through the checks like other records.
    return;
  }
  // 1. One request at a time: a second one while the first is pending breaks the protocol.
  int32_t idle = 0;
  bool accepted;
  {
    std::lock_guard sending(session->ResultMutex());
    accepted = session->RequestInFlight.compare_exchange_strong(idle, 1);
  }
  if (!accepted) {
    connection->Close();
    return;
  }
  auto* request = dynamic_cast<VorlenRequest*>(record.get());
  // 2-3.
  if (request == nullptr) {
    // A null record ends here too, because dynamic_cast turns null into null. The connection stays
    // open after this refusal, hence the reset of the flag.
    SendPlain(*connection, ResultCode::CryptoError);
    session->RequestInFlight.exchange(0);
    return;
  }
  if (!request->Validate()) {
    SendPlain(*connection, ResultCode::FailedParameterValidation);
    session->RequestInFlight.exchange(0);
    return;
  }
  const eRequestType type = request->GetRequestType();
  // 4. The pending challenge gates everything else.
  if (session->HasLoginChallenge() && type != eRequestType::LogInChallengeResponse) {
    // OnUserLoginRequest sets the challenge and a correct response clears it; until then another
    // command costs the client its connection. RequestInFlight stays at 1, which also shuts out
    // commands that arrive while the connection closes.
    SendPlain(*connection, ResultCode::InvalidCredentials);
    connection->Close();
    return;
  }
  // Requests meant for the server itself are refused from connections, with the code their
  // handlers give any caller that is not the server.
  if (IsServerOnlyRequest(type)) {
    log_.Warn("Client " + session->User() + " sent the server-only request " + RequestName(type) +
              "; refused");
    SendPlain(*connection, ResultCode::Failed);
    session->RequestInFlight.exchange(0);
    return;
  }
  // 5. Temporary users are made by the server's host only.
  if (type == eRequestType::CreateUser) {
    auto& create = static_cast<CreateUserRequest&>(*request);
    if (create.TempUser) {
      DiagLogExtensions::DiagError(
          &log_, DiagTextId::VorlenServer_Log_ClientTriedToCreateATemporaryUser, {session->User()});
      // The request is not refused: with the flag cleared it goes on as the creation of an
      // ordinary user.
      create.TempUser = false;
    }
  }
  // record and request point to the same object. It is released only here, after the last early
  // return, so that a refused request is freed by record and an accepted one by its context.
  record.release();
  auto context = std::make_shared<RequestContext>(session->User(),
                                                  std::unique_ptr<VorlenRequest>(request), session);
  if (!RunAtIntake(context)) AddRequest(std::move(context));
}

// Tries to handle a request on the caller's thread. True means that it has its answer or was
// handed to a repository; false means that the caller must queue it.
bool VorlenServer::RunAtIntake(const std::shared_ptr<RequestContext>& context) {
  VorlenRequest& request = context->OriginalRequest();
  // Reads answered from the state that the gate keeps still; the file server's link asks for
  // every repository and branch it serves in a row, so these skip the worker's queue.
  const eRequestType type = request.GetRequestType();
  const bool simple_read = type == eRequestType::GetServerInfo ||
                           type == eRequestType::GetRepositoryInfo ||
                           type == eRequestType::GetRepositoryBranchInfo;
  const bool for_repository = dynamic_cast<RepositoryBranchRequest*>(&request) != nullptr ||
                              dynamic_cast<CreateBranchRequest*>(&request) != nullptr ||
                              dynamic_cast<DeleteBranchRequest*>(&request) != nullptr;
  if (!simple_read && !for_repository) return false;
  // Inside the gate the worker changes nothing: no user, rule or map, and no repository is
  // removed, so the handler may read them and a repository found stays alive.
  WorkerStateGate::Reading reading(worker_state_);
  // The gate is taken without waiting: if the worker holds it, the request goes to the queue.
  // reading leaves the gate in its destructor, so it has to live until the routing below is done.
  if (!reading.inside()) return false;
  context->set_Sender(&sender_);
  if (simple_read) {
    RunCaught(*context, [&] { ProcessUserRequest(*context); });
    return true;
  }
  bool routed = false;
  RunCaught(*context, [&] { routed = RouteToRepository(context); });
  // A repository or branch not found is the worker's to answer, with its log line.
  if (!routed) return context->HasResult();
  // A context answered already is dropped by the scheduler at its first tick.
  keep_alive_.Start(context);
  return true;
}

// A null context is ignored, and once stop_ is set the request is answered with Failed instead of
// being queued. The test of stop_ and the push share one lock, so a stop made under stop_mu_
// cannot fall between them.
void VorlenServer::AddRequest(std::shared_ptr<RequestContext> context) {
  if (!context) return;
  context->set_Sender(&sender_);
  {
    MutexLock lock(stop_mu_);
    if (!stop_) {
      keep_alive_.Start(context);
      queue_.push_back(context);
      stop_cv_.notify_all();
      return;
    }
  }
  context->set_Result(std::make_shared<VorlenResult>(ResultCode::Failed));
}

// Repositories are asked first, so ProcessRequest sees only what none of them took. The hook runs
// inside RunCaught, and an exception from it is answered like one from a handler.
void VorlenServer::ProcessQueued(const std::shared_ptr<RequestContext>& context) {
  RunCaught(*context, [&] {
    if (options_.BeforeDispatch) options_.BeforeDispatch(*context);
    if (RouteToRepository(context)) return;
    ProcessRequest(*context);
  });
}

// Only types derived from std::exception are caught, so handlers have to keep to those. For a
// login the Exception answer also closes the connection, since its AfterResultSent closes on every
// code but Ok.
void VorlenServer::RunCaught(RequestContext& context, const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    DiagLogExtensions::DiagError(
        &log_, DiagTextId::VorlenServer_Log_AGeneralExceptionHasOccuredWhileProcessingRequestOfType,
        {context.OriginalRequest().GetTypeInfo().full_name(), e.what()});
    DiagLogExtensions::DiagError(&log_, DiagTextId::Workspace_Log_Message, {e.what()});
    // Every request is answered: a handler that failed answers Exception.
    context.set_Result(std::make_shared<VorlenResult>(ResultCode::Exception));
  }
}

bool VorlenServer::HasRepositoryBranch(const std::string& repository,
                                       const std::string& branch) const {
  Repository* repo = FindRepository(repository);
  return repo != nullptr && repo->HasBranch(branch);
}

// Also used when the repository exists but the branch does not: a request for a missing branch
// "b2" of repository "main" is logged and answered as an invalid repository "main".
void VorlenServer::SetInvalidRepository(RequestContext& context, const std::string& repository) {
  log_.Error("User '" + context.User() + "' attempted to access invalid repository('" + repository +
             "')");
  context.set_Result(std::make_shared<VorlenResult>(ResultCode::InvalidRepository));
}

// Sorts a request that no repository took into its family by class. The first cast that fits wins,
// so the order matters for a class that fits more than one.
void VorlenServer::ProcessRequest(RequestContext& context) {
  VorlenRequest& request = context.OriginalRequest();
  if (auto* branch = dynamic_cast<RepositoryBranchRequest*>(&request)) {
    const std::string repository = branch->RepositoryName.value_or("");
    if (!HasRepositoryBranch(repository, branch->BranchName.value_or(""))) {
      SetInvalidRepository(context, repository);
    }
    return;
  }
  if (dynamic_cast<RefreshWorkspaceRequest*>(&request) != nullptr) {
    return ProcessRefreshWorkspaceRequest(context);
  }
  if (dynamic_cast<CreateBranchRequest*>(&request) != nullptr ||
      dynamic_cast<DeleteBranchRequest*>(&request) != nullptr) {
    auto& repo = static_cast<RepositoryRequest&>(request);
    SetInvalidRepository(context, repo.RepositoryName.value_or(""));
    return;
  }
  if (dynamic_cast<UserRequest*>(&request) != nullptr) return ProcessUserRequest(context);
  if (dynamic_cast<StashRequest*>(&request) != nullptr) return ProcessStashRequest(context);
  if (dynamic_cast<AdminRequest*>(&request) != nullptr) return ProcessAdminRequest(context);
  // The file-server family is for file servers only.
  context.set_Result(std::make_shared<VorlenResult>(ResultCode::Failed));
}

// The common end of the user, stash and admin families. A null result, which a request code
// without a case leaves behind, becomes Failed, so such a request is still answered. Stash
// failures are logged as Info, the others as Error.
void VorlenServer::FinishFamily(RequestContext& context, std::shared_ptr<const VorlenResult> result,
                                std::string_view family) {
  if (!result) result = std::make_shared<VorlenResult>(ResultCode::Failed);
  const ResultCode code = result->Code;
  context.set_Result(result);
  if (code == ResultCode::Ok) return;
  const std::string line =
      std::string(family == "admin" ? "ProcessAdminRequest" : "ProcessUserRequest") +
      " FAILED: user='" + context.User() + "', request='" +
      RequestName(context.OriginalRequest().GetRequestType()) + "'. result='" +
      ResultCodeToString(code) + "'";
  if (family == "stash") {
    log_.Info(line);
  } else {
    log_.Error(line);
  }
}

// Runs on the worker, but for GetServerInfo, GetRepositoryInfo and GetRepositoryBranchInfo also on
// the thread that called RunAtIntake. Those three handlers can run for several connections at the
// same time and must only read.
void VorlenServer::ProcessUserRequest(RequestContext& context) {
  std::shared_ptr<const VorlenResult> result;
  switch (context.OriginalRequest().GetRequestType()) {
    case eRequestType::Login:
      result = login_.OnUserLoginRequest(context);
      break;
    case eRequestType::LogInChallengeResponse:
      result = login_.OnUserLoginChallengeResponseRequest(context);
      break;
    case eRequestType::LogOut:
      result = login_.OnUserLogOutRequest(context);
      break;
    case eRequestType::GetServerInfo:
      result = OnUserGetServerInfoRequest(context);
      break;
    case eRequestType::RegisterFS:
      result = OnRegisterFSRequest(context);
      break;
    case eRequestType::GetRepositoryInfo:
      result = OnUserGetRepositoryInfoRequest(context);
      break;
    case eRequestType::GetRepositoryBranchInfo:
      result = OnUserGetRepositoryBranchInfoRequest(context);
      break;
    case eRequestType::GetRepositoryFSInfo:
      result = OnUserGetRepositoryFSInfoRequest(context);
      break;
    case eRequestType::GetServerBackupData:
      result = OnGetServerBackupDataRequest(context);
      break;
    case eRequestType::AllocateServerId: {
      Result<uint64_t> id = ObtainNextAvailableServerId();
      if (!id.ok()) {
        log_.Error(id.status().message());
        result = std::make_shared<VorlenResult>(ResultCode::Exception, id.status().message());
        break;
      }
      auto r = std::make_shared<AllocateServerIdResult>(ResultCode::Ok);
      r->Id = *id;
      result = r;
      break;
    }
    default:
      break;  // handled by the later families of the server
  }
  FinishFamily(context, std::move(result), "user");
}

void VorlenServer::ProcessStashRequest(RequestContext& context) {
  FinishFamily(context, stash_requests_.Process(context), "stash");
}

// Contexts marked IsInternal skip the check of the caller. For others the name is hashed to get
// the user id, so a user deleted after logging in is refused with InvalidUser. That refusal does
// not pass through FinishFamily.
void VorlenServer::ProcessAdminRequest(RequestContext& context) {
  const eRequestType type = context.OriginalRequest().GetRequestType();
  if (!context.IsInternal &&
      state_.store().user_database().FindUserById(
          VorlenStringExtension::VorlenHashCode(context.User())) == nullptr) {
    log_.Warn("Invalid user try to perform admin command: user='" + context.User() +
              "', request='" + RequestName(type) + "'");
    context.set_Result(std::make_shared<VorlenResult>(ResultCode::InvalidUser));
    return;
  }
  std::shared_ptr<const VorlenResult> result;
  switch (type) {
    case eRequestType::GetFSDatabase: {
      auto r = std::make_shared<GetFSDatabaseResult>(ResultCode::Ok);
      r->jsonFSDatabase = *state_.store().FileServerDatabaseText();
      result = r;
      break;
    }
    case eRequestType::RaiseEventOnFileServers:
      result = OnRaiseEventOnFileServersRequest(context);
      break;
    case eRequestType::CreateUserGroup:
      result = OnCreateUserGroupRequest(context);
      break;
    case eRequestType::DeleteUserGroup:
      result = OnDeleteUserGroupRequest(context);
      break;
    case eRequestType::CreateUser:
      result = OnCreateUserRequest(context);
      break;
    case eRequestType::ChangeUserPassword:
      result = OnChangeUserPasswordRequest(context);
      break;
    case eRequestType::ChangeUserCertSettings:
      result = OnChangeUserCertSettingsRequest(context);
      break;
    case eRequestType::DeleteUser:
      result = OnDeleteUserRequest(context);
      break;
    case eRequestType::AssignUserToGroup:
      result = OnAssignUserToGroupRequest(context);
      break;
    case eRequestType::ChangeUserLoginName:
      result = OnChangeUserLoginNameRequest(context);
      break;
    case eRequestType::EditUser:
      result = OnEditUserRequest(context);
      break;
    case eRequestType::GetUserDatabase:
      result = OnGetUserDatabaseRequest(context);
      break;
    case eRequestType::CreateFSInfo:
      result = OnCreateFSInfoRequest(context);
      break;
    case eRequestType::DeleteFSInfo:
      result = OnDeleteFSInfoRequest(context);
      break;
    case eRequestType::UpdateFSInfo:
      result = OnUpdateFSInfoRequest(context);
      break;
    case eRequestType::SetFSAccessToRepository:
      result = OnSetFSAccessToRepositoryRequest(context);
      break;
    case eRequestType::UploadRepositoryMap:
      result = OnUploadRepositoryMapRequest(context);
      break;
    case eRequestType::GetOpenIdConnectConfiguration:
      result = OnGetOpenIdConnectConfigurationRequest(context);
      break;
    case eRequestType::UpdateOpenIdConnectConfiguration:
      result = OnUpdateOpenIdConnectConfigurationRequest(context);
      break;
    case eRequestType::CreateRepository:
      result = OnCreateRepositoryRequest(context);
      break;
    case eRequestType::DeleteRepository:
      result = OnDeleteRepositoryRequest(context);
      break;
    case eRequestType::DeleteRepositoryBranch:
      result = OnDeleteRepositoryBranchRequest(context);
      break;
    case eRequestType::SetRepositoryAccess:
    case eRequestType::SetBranchAccess:
    case eRequestType::SetDirectoryAccess:
    case eRequestType::SetFileAccess:
      result = OnSetGroupAccessRequest(context);
      break;
    case eRequestType::SetFileMaximumRevision:
      result = OnSetFileMaximumRevisionsRequest(context);
      break;
    default:
      break;  // the administration handlers come with their own work
  }
  FinishFamily(context, std::move(result), "admin");
}

// Reads the users and repositories without a lock of its own. It relies on running either on the
// worker or inside the gate, where neither of them changes.
std::shared_ptr<VorlenResult> VorlenServer::OnUserGetServerInfoRequest(RequestContext& context) {
  const UserDatabase& users = state_.store().user_database();
  const User* user = users.FindUserById(VorlenStringExtension::VorlenHashCode(context.User()));
  if (user == nullptr) return std::make_shared<GetServerInfoResult>(ResultCode::InvalidUser);
  auto r = std::make_shared<GetServerInfoResult>(ResultCode::Ok);
  r->RepositoryNames = std::vector<std::string>();
  for (const RepositoryDesc& repo : state_.repositories()) {
    const std::string name = repo.Name.value_or("");
    if (ValidateGroupAccessToRepository(user->GroupIds, name, AccessLevel::Read)) {
      r->RepositoryNames->push_back(name);
    }
  }
  {
    // The configuration is guarded by its own mutex and not by the gate; the lock is held only
    // while the two fields are copied.
    MutexLock lock(state_.store().configuration_mutex());
    r->Name = state_.store().configuration().Name;
    r->GUID = state_.store().configuration().GUID;
  }
  r->MachineName = machine_identity_;
  r->Version = Version::Current();
  r->RepositoryMaps = state_.store().repository_maps();
  return r;
}

}  // namespace vscm
