#include "server/startup/vorlen_server.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/application_data_path.h"
#include "foundation/json/json_reader.h"
#include "foundation/net/machine_name.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/text/text.h"
#include "server/branches/internal/heap_release.h"
#include "server/fileservers/in_process_file_server.h"
#include "server/startup/stored_server_certificate.h"

namespace vscm {
namespace {

void Diag(const LogManager::AotLog& log, DiagTextId id,
          std::initializer_list<FormatArg> args = {}) {
  DiagLogExtensions::DiagInfo(&log, id, args);
}

}  // namespace

VorlenServer::VorlenServer(VorlenServerOptions options)
    : log_(LogManager::GetLogger("[Server]")),
      options_(std::move(options)),
      login_(state_.store(), options_.TokenValidator),
      file_servers_(log_),
      keep_alive_(options_.KeepAlivePeriod) {
  if (!options_.DefaultFileServer) {
    options_.DefaultFileServer = InProcessFileServer::Factory();
  }
}

VorlenServer::~VorlenServer() { Shutdown(/*wait=*/true); }

void VorlenServer::Initialize(InitParams params) {
  if (started_.exchange(true)) return;
  // Many threads of a long-lived server each read a large request now and then: each keeps
  // only a small token list for its next reading rather than one sized for the largest.
  JsonReader::SetKeptTokensPerThread(kKeptJsonTokensPerThread);
  HeapRelease::SetUpForServer();
  params_ = std::move(params);
  worker_ = std::thread([this] { WorkerMain(); });
}

void VorlenServer::Shutdown(bool wait) {
  // The file servers' links go first: their workers stop and their callback connections close.
  file_servers_.RemoveAll();
  {
    MutexLock lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (wait && worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
  }
}

void VorlenServer::Report(Status status, std::optional<std::string> message) {
  status_.store(status);
  handlers_.Report(status, message);
}

bool VorlenServer::Fail(const std::string& text) {
  log_.Error(text);
  Report(Status::ErrorInitializing, text);
  return false;
}

void VorlenServer::WorkerMain() {
  pthread_setname_np(pthread_self(), "VorlenServer Wo");
  bool ok = false;
  // The start-up builds what the intake reads; readers stay out until the first wait.
  worker_state_.HoldForWorker();
  try {
    ok = InitAsync();
  } catch (const std::exception& e) {
    ok = Fail(e.what());
  }
  if (ok) {
    const bool has_admin =
        !state_.store().user_database().GetUsersFromGroup(UserDatabase::kAdminGroupName).empty();
    Report(Status::Running, std::string(has_admin ? kStatusOk : kStatusRequiresAdmin));
    for (;;) {
      std::shared_ptr<RequestContext> next;
      // Between two requests the intake may read the state.
      worker_state_.ReleaseForReaders();
      {
        MutexLock lock(stop_mu_);
        stop_cv_.wait(lock.native(),
                      [this]() VSCM_REQUIRES(stop_mu_) { return stop_ || !queue_.empty(); });
        if (!stop_) {
          next = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      worker_state_.HoldForWorker();
      if (!next) break;
      ProcessQueued(next);
    }
  } else {
    MutexLock lock(stop_mu_);
    stop_ = true;
  }
  EndSequence();
}

void VorlenServer::EndSequence() {
  Diag(log_, DiagTextId::VorlenServer_Log_ShutdownInitiated);
  // Every request still queued is answered once, before the status changes.
  std::deque<std::shared_ptr<RequestContext>> left;
  {
    MutexLock lock(stop_mu_);
    left.swap(queue_);
  }
  for (const auto& context : left) {
    context->set_Result(std::make_shared<VorlenResult>(ResultCode::Failed));
  }
  Report(Status::ShuttingDown, std::nullopt);
  ShutdownRepositories();
  // Every result handed over goes out before the connections close.
  sender_.Stop();
  if (default_file_server_) {
    default_file_server_->Shutdown();
    default_file_server_.reset();
  }
  // A file server that registered again while the server was stopping.
  file_servers_.RemoveAll();
  if (listener_) listener_->Stop();
  keep_alive_.Stop();
  Diag(log_, DiagTextId::VorlenServer_Log_ShutdownCompleted);
  Report(Status::Offline, std::nullopt);
}

bool VorlenServer::InitAsync() {
  // 1. The first configuration of the process wins: under a host its own log stays in force.
  if (auto data = Utils::GetApplicationDataPath(); data.ok()) {
    (void)LogManager::Configure(*data + "logs/VorlenServer.log", /*console_echo=*/true);
  }
  // 2-3. Parameters and machine identity.
  Diag(log_, DiagTextId::VorlenServer_Log_InitializationParams);
  Diag(log_, DiagTextId::VorlenServer_Log_ServerName, {params_.ServerName});
  Diag(log_, DiagTextId::VorlenServer_Log_ServerPort, {std::to_string(params_.ServerPort)});
  Diag(log_, DiagTextId::VorlenServer_Log_ServerLocation, {params_.ServerLocation});
  Diag(log_, DiagTextId::VorlenServer_Log_DefaultFileServerPort,
       {std::to_string(params_.DefaultFileServerPort)});
  Diag(log_, DiagTextId::VorlenServer_Log_DefaultFileServerLocation,
       {params_.DefaultFileServerLocation});
  const std::string machine = Utils::GetMachineName();
  machine_identity_ = machine + "\\" + machine;
  Diag(log_, DiagTextId::VorlenServer_Log_MachineName, {machine_identity_});

  // 4. The location folder.
  {
    std::error_code ec;
    if (!std::filesystem::is_directory(params_.ServerLocation, ec)) {
      std::filesystem::create_directories(params_.ServerLocation, ec);
      if (ec) {
        return Fail("Failed to create directory for server location '" + params_.ServerLocation +
                    "', Exceotion: " + ec.message());
      }
    }
  }
  // 5. Base path and the paths below it.
  auto base = ServerPaths::BasePathFor(params_.ServerLocation, params_.ServerName);
  if (!base.ok()) {
    return Fail("Failed to create directory for server location '" + params_.ServerLocation +
                "', Exceotion: " + base.status().message());
  }
  const ServerPaths paths = ServerPaths::ForBase(*base);
  Diag(log_, DiagTextId::VorlenServer_Log_BasePath, {paths.Base});

  // 6.
  Report(Status::Initializing, Text::Diag(DiagTextId::VorlenServer_Log_InitializingVorlenServer));
  Diag(log_, DiagTextId::VorlenServer_Log_InitializingVorlenServer);

  // 7-12: the keys pass phrase, the stored files, the cached texts, the repositories, the ids.
  if (vscm::Status opened = state_.Open(paths, params_.ServerName); !opened.ok()) {
    return Fail(opened.message());
  }
  // 13. Branches receive the rules with branch storage; the cached text is what they get.
  state_.store().RefreshRulesText();
  LoadRepositories();
  // 14-15.
  if (!SetUpCertificate()) return false;
  listener_ = std::make_unique<TcpConnectionListener>(
      "[Server][TCP:" + std::to_string(params_.ServerPort) + "]", params_.ServerPort, certificate_,
      TcpConnectionFrameLimits::ServerListener, std::nullopt);
  listener_->AuthenticateConnection = [this](TcpConnection& c) {
    return AuthenticateTcpConnection(c);
  };
  if (!listener_->Start()) return Fail("Failed to create TCP channel");
  // 16.
  Diag(log_, DiagTextId::VorlenServer_Log_VorlenServerInitializationComplete);
  // 17-21.
  const std::string password = Utils::ToBase64(Crypto::GenerateIV());
  CreateDefaultFileServerRecord(password);
  return StartDefaultFileServer(password);
}

bool VorlenServer::SetUpCertificate() {
  if (params_.ServerCertificate) {
    std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(Utils::GetMachineName());
    auto reference = Crypto::DecryptObjectAs<CertificateReference>(*params_.ServerCertificate,
                                                                   key ? &*key : nullptr, true);
    if (reference) {
      std::optional<Certificate> loaded = reference->LoadX509Certificate();
      if (!reference->LoadError.empty()) return Fail(reference->LoadError);
      if (loaded) {
        if (!Utils::CanCertificateBeUsedForServerAuth(&*loaded)) {
          return Fail("Certificate requires Server Authentication usage");
        }
        certificate_ = std::make_shared<const Certificate>(std::move(*loaded));
      }
    }
  }
  if (!certificate_) {
    // The own certificate is kept under the keys secret, so its thumbprint survives a restart.
    Result<Certificate> own =
        StoredServerCertificate::LoadOrCreateIn(paths().Base, /*create_secret=*/false, log_);
    if (!own.ok()) return Fail(own.status().message());
    certificate_ = std::make_shared<const Certificate>(std::move(*own));
  }
  Diag(log_, DiagTextId::VorlenServer_Log_ServerCertificateSha256Thumbprint,
       {certificate_->Sha256Thumbprint()});
  return true;
}

void VorlenServer::CreateDefaultFileServerRecord(const std::string& password) {
  // What the file-server record request does for an internal caller: the file server's user
  // (group "FileServers", its key), then its record. On a server that has both already, the
  // user exists and nothing changes.
  const std::string name(kDefaultFileServerName);
  const int32_t id = VorlenStringExtension::VorlenHashCode(name);
  std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(password);
  UserDatabase& users = state_.store().user_database();
  VorlenResult created = users.CreateUser(
      name, name, User::kPasswordAuthMethod, UserDatabase::kFileServersGroupName,
      {std::string(UserDatabase::kFileServersGroupName)}, false, std::nullopt, false);
  if (created.IsOk()) {
    state_.store().AddUserKeyIfMissing(id, *key);
    state_.store().SaveUserKeys();
    state_.store().SaveUserDatabase();
    state_.store().RefreshUserDatabaseText();
    FileServerInfo info;
    info.Name = name;
    info.BackupServer = false;
    info.Endpoints = {machine_identity_.substr(0, machine_identity_.find('\\')) + ":" +
                      std::to_string(params_.DefaultFileServerPort)};
    if (state_.store().file_server_database().AddFileServer(std::move(info)).IsOk()) {
      state_.store().SaveUserDatabase();
      state_.store().SaveFileServerDatabase();
    }
  }
  // The fresh password is the one the file server logs in with; the map is not saved here.
  state_.store().SetUserKey(id, std::move(*key));
}

bool VorlenServer::StartDefaultFileServer(const std::string& password) {
  DefaultFileServerParams fs;
  fs.Name = std::string(kDefaultFileServerName);
  fs.Password = password;
  fs.OwnEndPoint = "localhost:" + std::to_string(params_.DefaultFileServerPort);
  fs.ServerEndPoint = "localhost:" + std::to_string(ListenerPort());
  fs.Location = params_.DefaultFileServerLocation;
  fs.RequireTrustedServer = false;
  auto own = Crypto::GenerateSelfSignedCertificate();
  if (!own.ok()) return Fail("Failed to initialize default file server (FS-DEFAULT)");
  fs.OwnCertificate = std::make_shared<const Certificate>(std::move(*own));
  // The file server pins this server's own certificate when it connects.
  fs.ServerSha256Thumbprint = certificate_->Sha256Thumbprint();
  fs.Progress = [this](const std::string& text) {
    if (default_file_server_starting_.load() == 1) {
      Report(Status::Initializing, "FS-DEFAULT: " + text);
    }
  };

  Report(Status::Initializing, "Starting FS-DEFAULT initialization");
  default_file_server_starting_.store(1);
  default_file_server_ = options_.DefaultFileServer();
  Report(Status::Initializing, "Waiting for FS-DEFAULT startup tasks");
  const bool ok = default_file_server_->Initialize(fs);
  if (ok) Report(Status::Initializing, "FS-DEFAULT initialized");
  default_file_server_starting_.store(0);
  if (!ok) return Fail("Failed to initialize default file server (FS-DEFAULT)");
  return true;
}

}  // namespace vscm
