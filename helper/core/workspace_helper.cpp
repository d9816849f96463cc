#include "helper/core/workspace_helper.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/files/application_data_path.h"
#include "foundation/json/json_text.h"
#include "foundation/threading/free_heap.h"
#include "helper/core/command_table.h"
#include "helper/core/result_builders.h"
#include "protocol/results/error_code_translator.h"

namespace vscm {

namespace {

using ResultPtr = WorkspaceHelper::ResultPtr;

// Lets a waiting caller sleep until the worker completes its request instead of only polling.
struct CompletionSignal {
  Mutex mu;
  std::condition_variable cv;
  bool done = false;

  void Set() {
    {
      MutexLock lock(mu);
      done = true;
    }
    cv.notify_all();
  }
  void WaitBriefly(std::chrono::milliseconds interval) {
    MutexLock lock(mu);
    cv.wait_for(lock.native(), interval, [this] { return done; });
  }
};

// The workspace's logins are failing: the engine keeps retrying in the background, and the
// waits answer at once instead of holding the caller. A later successful login ends this.
bool LoginFailing(const Workspace& workspace) {
  return workspace.FailedLoginCount() > 0 && workspace.ConnectionState() != 2;
}

// Waits for the request; with `stop_on_failed_login`, gives up (and cancels it, so that it
// never runs after its caller was told it failed) while logins fail.
ResultPtr WaitFor(Workspace& workspace, Request& request, CompletionSignal* signal,
                  bool stop_on_failed_login) {
  while (!request.Completed()) {
    if (stop_on_failed_login && LoginFailing(workspace)) {
      request.RequestCancel();
      if (!request.Completed()) return HelperResults::WithCode(ResultCode::UserNotLoggedIn);
      break;
    }
    if (signal) {
      signal->WaitBriefly(WorkspaceHelper::kPollInterval);
    } else {
      std::this_thread::sleep_for(WorkspaceHelper::kPollInterval);
    }
  }
  return request.Result();
}

// Queues the request with a completion signal and waits for it.
ResultPtr QueueWithSignal(Workspace& workspace, const std::shared_ptr<Request>& request,
                          bool stop_on_failed_login) {
  auto signal = std::make_shared<CompletionSignal>();
  request->SetOnCompleted([signal](Request&) { signal->Set(); });
  workspace.AddRequest(request);
  return WaitFor(workspace, *request, signal.get(), stop_on_failed_login);
}

}  // namespace

WorkspaceHelper::WorkspaceHelper() : logger_(&LogManager::GetLogger("[WorkspaceHelper]")) {}

WorkspaceHelper::~WorkspaceHelper() {
  WriterMutexLock lock(load_mu_);
  UnloadLocked();
}

WorkspaceHelper& WorkspaceHelper::GetInstance() {
  static WorkspaceHelper helper;
  return helper;
}

bool WorkspaceHelper::Init() {
  if (initialized_.exchange(true)) return true;
  auto data_dir = Utils::GetApplicationDataPath();
  if (data_dir.ok()) {
    data_directory_ = *data_dir;
    // The front end configures its own log first, and the first configuration wins, so this
    // only takes effect for a caller that has none.
    (void)LogManager::Configure(data_directory_ + "logs/WorkspaceHelper.log", true);
  }
  logger_->Info("Initialized");
  return true;
}

bool WorkspaceHelper::IsWorkspaceLoaded() const {
  ReaderMutexLock lock(load_mu_);
  return workspace_ != nullptr;
}

std::optional<WorkspaceStatusDetails> WorkspaceHelper::GetWorkspaceStatusDetails() const {
  // A progress display must not stall behind a load that waits for its connection.
  std::shared_lock lock(load_mu_, std::try_to_lock);
  if (!lock.owns_lock() || !workspace_) return std::nullopt;
  auto status = workspace_->GetCurrentRequestStatus();
  if (!status) return std::nullopt;
  WorkspaceStatusDetails details;
  details.Status = std::move(status);
  details.AdditionalInfo = workspace_->GetCurrentRequestStatusAdditionalInfo().value_or("");
  details.BytesReceived = static_cast<uint64_t>(workspace_->GetCurrentRequestTotalBytesReceived());
  details.BytesSent = static_cast<uint64_t>(workspace_->GetCurrentRequestTotalBytesSent());
  return details;
}

std::optional<Workspace::RequestProgress> WorkspaceHelper::GetCurrentRequestProgress() const {
  std::shared_lock lock(load_mu_, std::try_to_lock);
  if (!lock.owns_lock() || !workspace_) return std::nullopt;
  return workspace_->GetCurrentRequestProgress();
}

int64_t WorkspaceHelper::GetNumFailedWorkspaceGlobalMutexAcquisitions() const {
  std::shared_lock lock(load_mu_, std::try_to_lock);
  return lock.owns_lock() && workspace_ ? workspace_->GlobalMutexFailures() : 0;
}

std::string WorkspaceHelper::WorkspaceRoot() const {
  return workspace_->Description().WorkspacePath.value_or("");
}

ResultPtr WorkspaceHelper::ProcessRequest(std::string_view command, const std::string& json) {
  logger_->Info("ProcessRequest " + std::string(command) + "!");
  ReaderMutexLock lock(load_mu_);
  if (!workspace_) {
    logger_->Error("Workspace not loaded!");
    return HelperResults::Failed("Workspace not loaded.");
  }
  // The load and the commands before let go of much (a reconcile's listing of every file).
  if (ends_after_one_command_) GiveBackFreeHeap();
  ResultPtr answer;
  if (const HelperCommandRow* row = FindHelperCommand(command)) {
    try {
      answer = row->handler(*this, json);
    } catch (const std::exception& e) {
      // A handler's failure is the caller's answer, never the end of the process.
      logger_->Error("Exception while processing '" + std::string(command) + "': " + e.what());
      answer = HelperResults::WithCode(ResultCode::Exception, e.what());
    }
  } else {
    logger_->Error("Invalid request: " + std::string(command));
  }
  if (!answer) answer = HelperResults::Failed();
  answer = WithLinkRefusals(std::move(answer));
  logger_->Info("ProcessRequest result: " + answer->ToString());
  return answer;
}

std::string WorkspaceHelper::ProcessRequestJson(std::string_view command, const std::string& json) {
  ResultPtr answer = ProcessRequest(command, json);
  auto text = Utils::SerializeJson(*answer);
  if (text.ok()) return *text;
  logger_->Error("Failed to serialize the result of '" + std::string(command) +
                 "': " + text.status().message());
  return *Utils::SerializeJson(VorlenResult(ResultCode::Failed));
}

ResultPtr WorkspaceHelper::WithLinkRefusals(ResultPtr answer) {
  if (answer->Code == ResultCode::Ok || (IsBlank(answer->Msg) && !IsBlank(answer->MsgKey))) {
    return answer;
  }
  const std::string user = workspace_->Description().Username.value_or("");
  std::string causes;
  (void)RunOnWorker([&causes, &user](Workspace& workspace) -> ResultPtr {
    for (const RepositoryLink* link : workspace.Links().Links()) {
      if (!link->Faulted() || link->FaultCause() == ResultCode::Failed) continue;
      if (!causes.empty()) causes += "; ";
      causes += "the server refuses repository '" + link->Repository() + "' branch '" +
                link->Branch() + "' to user '" + user +
                "': " + ErrorCodeTranslator::GetMessage(link->FaultCause());
      if (link->FaultCause() == ResultCode::RequiresReadAccess) {
        causes += " (an administrator must give the user read rights)";
      } else if (link->FaultCause() == ResultCode::InvalidUser) {
        // The server's temporary administrator lives only in its memory.
        causes +=
            " (the temporary administrator cannot use workspaces: make a stored user with vscm "
            "create-user --username:<name> --loginname:<name> --auth:password "
            "--password:<password> --group:Admin, then vscm login as it)";
      }
    }
    return nullptr;
  });
  if (causes.empty()) return answer;
  causes[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(causes[0])));
  // The refused link comes first: what the command itself found follows from it.
  if (!IsBlank(answer->Msg)) causes += ". " + *answer->Msg;
  return HelperResults::WithCode(answer->Code, std::move(causes));
}

ResultPtr WorkspaceHelper::QueueAndWait(const std::shared_ptr<Request>& request) {
  // Not queued at all while the logins fail, so it cannot run behind its caller's back.
  if (LoginFailing(*workspace_)) return HelperResults::WithCode(ResultCode::UserNotLoggedIn);
  return QueueWithSignal(*workspace_, request, /*stop_on_failed_login=*/true);
}

ResultPtr WorkspaceHelper::RunOnWorker(Workspace::WorkerCall call) {
  // The worker serves requests also while it cannot sign in, so this waits either way.
  auto signal = std::make_shared<CompletionSignal>();
  Workspace::RequestPtr request =
      workspace_->AddWorkerCall(std::move(call), [signal](Request&) { signal->Set(); });
  return WaitFor(*workspace_, *request, signal.get(), /*stop_on_failed_login=*/false);
}

ResultPtr WorkspaceHelper::WaitForRequestToProcess(Workspace& workspace, Request& request) {
  return WaitFor(workspace, request, nullptr, /*stop_on_failed_login=*/true);
}

}  // namespace vscm
