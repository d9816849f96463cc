// WorkspaceHelper: loading and unloading a workspace, the reuse test and the look-up of saved
// workspaces by path.
#include <cstdio>
#include <iostream>
#include <thread>

#include "foundation/crypto/certificate.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/log_in_token.h"
#include "foundation/json/json_text.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/text/unicode_text.h"
#include "helper/core/result_builders.h"
#include "helper/core/workspace_helper.h"
#include "protocol/client/workspace_description_files.h"
#include "protocol/results/error_code_translator.h"
#include "protocol/results/validation.h"

namespace vscm {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return Utils::ToLowerInvariant(a) == Utils::ToLowerInvariant(b);
}

// A blank request member is not compared; a given one must match.
bool SameIgnoringCase(const std::optional<std::string>& requested,
                      const std::optional<std::string>& current) {
  return IsBlank(requested) || EqualsIgnoringCase(*requested, current.value_or(""));
}

// The members by which callers know a workspace: name, root, server and user.
template <class Out>
Out CopyIdentity(const WorkspaceDesc& desc) {
  Out out;
  out.Name = desc.Name;
  out.WorkspacePath = desc.WorkspacePath;
  out.ServerName = desc.ServerName;
  out.ServerGUID = desc.ServerGUID;
  out.Username = desc.Username;
  return out;
}

std::string UnreadableDescription(std::string_view name) {
  return "Failed to read workspace file '" + std::string(name) + "'";
}

// The stopped workspaces of a one-command process, kept reachable until the process ends and
// never destroyed: the end of the process returns their memory without a walk over the model.
union StoppedWorkspaces {
  StoppedWorkspaces() : list() {}
  ~StoppedWorkspaces() {}
  std::vector<std::unique_ptr<Workspace>> list;
};

StoppedWorkspaces& LeftToProcessEnd() {
  static StoppedWorkspaces stopped;
  return stopped;
}

}  // namespace

void WorkspaceHelper::SetFailureLineWriter(LineWriter writer) {
  MutexLock lock(failure_line_mu_);
  failure_line_writer_ = std::move(writer);
}

void WorkspaceHelper::SayFailure(const std::string& line) const {
  // A plain line for the person at the terminal. Under the editor host and the tool server
  // standard output carries only protocol lines, so it goes to the error writer; the result's
  // message says what failed either way.
  LineWriter writer;
  {
    MutexLock lock(failure_line_mu_);
    writer = failure_line_writer_;
  }
  if (writer) {
    writer(line);
  } else {
    std::cerr << line << std::endl;
  }
}

LoadWorkspaceResult WorkspaceHelper::LoadWorkspace(std::string_view json) {
  try {
    // The request is checked before the loaded workspace is let go: a bad request changes
    // nothing.
    auto request = Utils::DeserializeFromJsonString<LoadWorkspaceRequest>(json);
    if (!request) return LoadWorkspaceResult(ResultCode::InvalidParameters, std::nullopt);
    if (IsBlank(request->Workspace)) {
      return LoadWorkspaceResult(ResultCode::InvalidParameters, "No workspace was specified");
    }
    // The name becomes a file name under the data directory.
    if (!Validation::IsValidWorkspaceName(*request->Workspace)) {
      return LoadWorkspaceResult(ResultCode::InvalidParameters, "Invalid workspace name");
    }
    WriterMutexLock lock(load_mu_);
    UnloadLocked();
    // A password stays with the session only once it signed in: after a wrong one, the next
    // load without a password goes back to the key the session had.
    const std::optional<VorlenKey> key_before = login_key_;
    const std::optional<std::string> password_before = parameters_.Password;
    LoadWorkspaceResult result = LoadValidated(*request);
    if (result.Code != ResultCode::Ok && !IsBlank(request->Password)) {
      login_key_ = key_before;
      parameters_.Password = password_before;
    }
    return result;
  } catch (const std::exception& e) {
    logger_->Error("Exception while loading workspace: " + std::string(e.what()));
    return LoadWorkspaceResult(ResultCode::Exception, std::string(e.what()));
  }
}

LoadWorkspaceResult WorkspaceHelper::LoadValidated(const LoadWorkspaceRequest& request) {
  // The description names the server the saved binding must have been made for.
  const auto saved_desc = Utils::GetWorkspaceDescription(*request.Workspace);
  const std::optional<std::string> request_endpoint =
      IsBlank(request.ServerAddress) ? std::nullopt : request.ServerAddress;
  LoadBinding(request_endpoint, saved_desc ? saved_desc->ServerGUID : std::nullopt);
  logger_->Info("Retrieved previous binding for workspace '" + *request.Workspace + "'");
  signed_in_ = false;
  ApplyLoadRequest(request);
  logger_->Info("Attempting to load workspace '" + parameters_.Workspace.value_or("") + "'");

  // A workspace that does not exist is the first thing to say, whatever the certificate.
  if (!saved_desc) {
    const std::string failure = UnreadableDescription(*request.Workspace);
    SayFailure(failure);
    return LoadWorkspaceResult(ResultCode::InvalidParameters,
                               "Failed to setup workspace: " + failure);
  }
  // Nothing to check the server's certificate against: the connection would only ever fail,
  // so the load is refused before anything starts.
  if (IsBlank(parameters_.ServerCertificateSha256Thumbprint) &&
      !parameters_.ServerMustProvideTrustedCertificate) {
    return LoadWorkspaceResult(
        ResultCode::InvalidServerCertificate,
        ErrorCodeTranslator::GetMessage(ResultCode::InvalidServerCertificate));
  }

  WorkspaceDesc desc;
  Workspace::InitializationParams params;
  std::string failure;
  if (!SetupWorkspaceDescAndParams(desc, params, failure)) {
    SayFailure(failure);
    return LoadWorkspaceResult(ResultCode::InvalidParameters,
                               "Failed to setup workspace: " + failure);
  }
  params.ReconcileOnFirstConnection = request.AutoReconcile;

  auto workspace = std::make_unique<Workspace>();
  Status started = workspace->Initialize(std::move(desc), std::move(params));
  if (!started.ok()) {
    return LoadWorkspaceResult(started.code(), started.message());
  }
  VorlenResult connected = WaitForWorkspaceToConnect(*workspace);
  workspace_ = std::move(workspace);
  if (connected.Code != ResultCode::Ok) {
    // The sign-in's own message names the cause (the endpoint refused, a changed certificate);
    // the code's text only where it gave none.
    return LoadWorkspaceResult(connected.Code, IsBlank(connected.Msg)
                                                   ? ErrorCodeTranslator::GetMessage(connected.Code)
                                                   : *connected.Msg);
  }
  signed_in_ = true;
  logger_->Info("Loaded and initialized workspace '" + parameters_.Workspace.value_or("") + "'");

  if (request.RefreshAfterLoad) {
    (void)QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  }
  const WorkspaceDesc loaded = workspace_->Description();
  if (login_key_) {
    (void)Utils::SaveLogInTokenIfChanged(
        parameters_.ServerAddress.value_or(""), parameters_.Username.value_or(""), *login_key_,
        parameters_.ServerMustProvideTrustedCertificate,
        parameters_.CertReference ? &*parameters_.CertReference : nullptr, loaded.ServerName,
        loaded.ServerGUID, parameters_.ServerCertificateSha256Thumbprint);
  }
  LoadWorkspaceResult result(ResultCode::Ok, std::nullopt);
  result.Description = DescribeLoadedWorkspace();
  return result;
}

bool WorkspaceHelper::LoadBinding(const std::optional<std::string>& request_endpoint,
                                  const std::optional<std::string>& server_guid) {
  LogInTokenContents saved;
  const std::optional<LogInToken> token = Utils::LoadFromLogInToken(&saved);
  if (IsBlank(parameters_.ServerAddress) && !saved.endpoint.empty()) {
    parameters_.ServerAddress = saved.endpoint;
  }
  if (IsBlank(parameters_.Username) && !saved.user.empty()) parameters_.Username = saved.user;
  // The binding's key and pinned thumbprint belong to the server they were saved for: another
  // endpoint, or a server with another GUID, gets neither.
  const std::string endpoint = request_endpoint.value_or(parameters_.ServerAddress.value_or(""));
  const bool same_server = !saved.endpoint.empty() &&
                           EqualsIgnoringCase(endpoint, saved.endpoint) &&
                           (IsBlank(server_guid) || !token || IsBlank(token->ServerGUID) ||
                            EqualsIgnoringCase(*server_guid, *token->ServerGUID));
  if (!same_server) return true;
  if (!login_key_ && saved.key) login_key_ = saved.key;
  if (IsBlank(parameters_.ServerCertificateSha256Thumbprint) && !IsBlank(saved.thumbprint)) {
    parameters_.ServerCertificateSha256Thumbprint = saved.thumbprint;
  }
  return true;
}

void WorkspaceHelper::ApplyLoadRequest(const LoadWorkspaceRequest& request) {
  parameters_.Workspace = request.Workspace;
  if (!IsBlank(request.ServerAddress)) parameters_.ServerAddress = request.ServerAddress;
  if (!IsBlank(request.Username)) parameters_.Username = request.Username;
  if (request.Password && !request.Password->empty()) {
    parameters_.Password = request.Password;
    login_key_ = Crypto::GenerateVorlenKey(*request.Password);
  }
  // Once a load asked for a trusted chain, later loads of this helper keep asking: a request
  // that leaves the member out must not turn the check off.
  parameters_.ServerMustProvideTrustedCertificate =
      parameters_.ServerMustProvideTrustedCertificate ||
      request.ServerMustProvideTrustedCertificate;
  if (!IsBlank(request.ServerCertificateSha256Thumbprint)) {
    parameters_.ServerCertificateSha256Thumbprint = request.ServerCertificateSha256Thumbprint;
  }
  if (request.ClientCertificateThumbprint && !request.ClientCertificateThumbprint->empty()) {
    CertificateReference reference;
    reference.CertificateSource = CertificateReference::Source::Store;
    reference.CertificateStoreThumbprint = request.ClientCertificateThumbprint;
    parameters_.CertReference = std::move(reference);
  }
  // Applied after the store thumbprint, so a PKCS#12 file wins when both are given.
  if (request.ClientCertificatePFX && !request.ClientCertificatePFX->empty()) {
    CertificateReference reference;
    reference.CertificateSource = CertificateReference::Source::File;
    reference.CertificateFileLocation = request.ClientCertificatePFX;
    reference.CertificateFilePassword = request.ClientCertificatePFXPwd;
    parameters_.CertReference = std::move(reference);
  }
}

bool WorkspaceHelper::SetupWorkspaceDescAndParams(WorkspaceDesc& desc,
                                                  Workspace::InitializationParams& params,
                                                  std::string& failure) {
  const std::string name = parameters_.Workspace.value_or("");
  auto saved = Utils::GetWorkspaceDescription(name);
  if (!saved) {
    failure = UnreadableDescription(name);
    return false;
  }
  desc = std::move(*saved);
  params = Workspace::InitializationParams();
  params.ServerAddress = parameters_.ServerAddress;
  params.LoginKey = login_key_;
  params.LoginName = parameters_.Username;
  params.ServerCertificateSha256Thumbprint = parameters_.ServerCertificateSha256Thumbprint;
  params.ClientCertificateReference = parameters_.CertReference;
  params.ServerMustProvideTrustedCertificate = parameters_.ServerMustProvideTrustedCertificate;
  params.WatchFiles = !ends_after_one_command_;
  if (parameters_.CertReference &&
      parameters_.CertReference->CertificateSource != CertificateReference::Source::None) {
    CertificateReference reference = *parameters_.CertReference;
    auto certificate = reference.LoadX509Certificate();
    if (!certificate) {
      failure = "Failed to load client certificate";
      return false;
    }
    params.ClientCertificate = std::make_shared<const Certificate>(std::move(*certificate));
  }
  // Without a reference the engine makes a fresh self-signed certificate itself, while it loads
  // the workspace's state instead of before.
  return true;
}

VorlenResult WorkspaceHelper::WaitForWorkspaceToConnect(Workspace& workspace) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
  while (workspace.FailedLoginCount() == 0 && workspace.ConnectionState() != 2) {
    if (std::chrono::steady_clock::now() > deadline) return VorlenResult(ResultCode::Timeout);
    workspace.WaitForLoginAttempt(kPollInterval);
  }
  if (workspace.ConnectionState() != 2 && workspace.FailedLoginCount() > 0) {
    auto last = workspace.LastLoginResult();
    return last ? *last : VorlenResult(ResultCode::Failed);
  }
  return VorlenResult(ResultCode::Ok);
}

LoadWorkspaceResult::WorkspaceDesc WorkspaceHelper::DescribeLoadedWorkspace() {
  auto out = CopyIdentity<LoadWorkspaceResult::WorkspaceDesc>(workspace_->Description());
  // The links are the worker's: read them there.
  std::vector<LoadWorkspaceResult::RepositoryLinkDesc> links;
  (void)RunOnWorker([&links](Workspace& workspace) -> ResultPtr {
    for (const RepositoryLink* link : workspace.Links().Links()) {
      LoadWorkspaceResult::RepositoryLinkDesc entry;
      entry.UID = std::to_string(link->UID());
      entry.WorkspacePath = link->WorkspacePath();
      entry.Repository = link->Repository();
      entry.Branch = link->Branch();
      links.push_back(std::move(entry));
    }
    return nullptr;
  });
  out.RepositoryLinks = std::move(links);
  return out;
}

bool WorkspaceHelper::CanReuseLoadedWorkspace(const LoadWorkspaceRequest& request) const {
  ReaderMutexLock lock(load_mu_);
  // A workspace whose sign-in failed is loaded again, so that the next load's key is tried.
  if (!workspace_ || !signed_in_ || IsBlank(request.Workspace) ||
      !EqualsIgnoringCase(*request.Workspace, parameters_.Workspace.value_or(""))) {
    return false;
  }
  if (!SameIgnoringCase(request.ServerAddress, parameters_.ServerAddress) ||
      !SameIgnoringCase(request.Username, parameters_.Username) ||
      request.ServerMustProvideTrustedCertificate !=
          parameters_.ServerMustProvideTrustedCertificate ||
      !SameIgnoringCase(request.ServerCertificateSha256Thumbprint,
                        parameters_.ServerCertificateSha256Thumbprint)) {
    return false;
  }
  if (!IsBlank(request.Password) && request.Password != parameters_.Password) return false;
  const CertificateReference* reference =
      parameters_.CertReference ? &*parameters_.CertReference : nullptr;
  if (!IsBlank(request.ClientCertificateThumbprint)) {
    if (!reference || reference->CertificateSource != CertificateReference::Source::Store ||
        !EqualsIgnoringCase(*request.ClientCertificateThumbprint,
                            reference->CertificateStoreThumbprint.value_or(""))) {
      return false;
    }
  }
  if (!IsBlank(request.ClientCertificatePFX)) {
    if (!reference || reference->CertificateSource != CertificateReference::Source::File ||
        !EqualsIgnoringCase(*request.ClientCertificatePFX,
                            reference->CertificateFileLocation.value_or(""))) {
      return false;
    }
    if (!IsBlank(request.ClientCertificatePFXPwd) &&
        request.ClientCertificatePFXPwd != reference->CertificateFilePassword) {
      return false;
    }
  }
  return true;
}

std::string WorkspaceHelper::UnloadWorkspace() {
  {
    WriterMutexLock lock(load_mu_);
    UnloadLocked();
  }
  return *Utils::SerializeJson(VorlenResult(ResultCode::Ok));
}

void WorkspaceHelper::UnloadLocked() {
  if (!workspace_) return;
  workspace_->Shutdown();
  if (ends_after_one_command_) {
    // Stopped and saved: what is left is memory, which the process's end returns at once.
    LeftToProcessEnd().list.push_back(std::move(workspace_));
  }
  workspace_.reset();
  logger_->Info("Unloaded workspace '" + parameters_.Workspace.value_or("") + "'");
}

GetAvailableWorkspacesResult WorkspaceHelper::GetAvailableWorkspacesByPath(
    std::string_view path) const {
  if (IsBlank(std::string(path))) {
    return GetAvailableWorkspacesResult(ResultCode::InvalidParameters);
  }
  GetAvailableWorkspacesResult result(ResultCode::Ok);
  for (const WorkspaceDesc& desc : Utils::GetAllWorkspacesDescriptions()) {
    if (IsBlank(desc.Name) || IsBlank(desc.WorkspacePath)) continue;
    if (!Utils::IsPathWithinRootForWorkspaceInference(path, *desc.WorkspacePath)) continue;
    result.WorkspaceDescriptions->push_back(
        CopyIdentity<GetAvailableWorkspacesResult::WorkspaceDesc>(desc));
  }
  return result;
}

std::string WorkspaceHelper::GetAvailableWorkspacesByPath_S(std::string_view json) const {
  auto params = Utils::DeserializeFromJsonString<GetAvailableWorkspacesParams>(json);
  if (!params) return *Utils::SerializeJson(VorlenResult(ResultCode::Failed));
  return *Utils::SerializeJson(GetAvailableWorkspacesByPath(params->ProjectPath.value_or("")));
}

}  // namespace vscm
