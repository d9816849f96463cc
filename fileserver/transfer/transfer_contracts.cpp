/*
 * Runs the file server's side of file transfers: a server registers push and pull contracts,
 * clients authenticate data connections against them, and blocks then flow in or out. A pushed
 * block arrives as a raw frame followed by its command; the contract's worker checks it against
 * the contract, hands it to a FileStreamCombiner for writing, registers finished files with the
 * storage and reports the outcome. A pull request is answered at once from a FileStreamSplitter
 * that reads the contract's files. Push entries, combiners, pull entries and retired workers each
 * have their own mutex, and a cyclic call to ExpireIdleContracts drops abandoned contracts and
 * stops retired workers.
 */
#include "fileserver/transfer/transfer_contracts.h"

#include <filesystem>
#include <limits>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/net/auth.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/mutex.h"

namespace vscm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kBlockSize = FileStreamCombiner::BlockSize;
// How far a client may run ahead: after block n is processed it may send up to block n + kWindow.
constexpr int64_t kWindow = FileStreamCombiner::MaxBlocksAhead;
constexpr int kPullQueuedBlocks = 15;
// In bytes. Block validation refuses a longer segment name before the name is split or turned into
// a path.
constexpr size_t kMaxNameLength = 4096;
// A raw frame that carries only empty files holds this many filler bytes.
constexpr size_t kEmptyBlockFiller = 4;
// A contract whose client stays connected but sends nothing for this many idle times is given
// up all the same: a peer that vanished without closing its connection must not hold it (and a
// pull's read-ahead blocks) for good.
constexpr int kConnectedSilenceLimit = 10;

// True for a missing, empty or whitespace-only string; find_first_not_of gives npos for an empty
// string too.
bool IsBlank(const std::optional<std::string>& s) {
  return !s || s->find_first_not_of(" \t\r\n") == std::string::npos;
}

// The client certificate must be the one the contract names: by SHA-256 when the contract
// carries that thumbprint, else by SHA-1.
bool CertificateMatches(const Certificate* cert, const std::optional<std::string>& sha1,
                        const std::optional<std::string>& sha256) {
  // A SHA-256 thumbprint decides alone: if it does not match, SHA-1 is not tried as a fallback.
  if (!IsBlank(sha256)) return Utils::DoesCertificateSha256ThumbprintMatch(cert, *sha256);
  // A contract that names no thumbprint at all matches no certificate.
  if (IsBlank(sha1)) return false;
  return Utils::DoesCertificateSha1ThumbprintMatch(cert, *sha1);
}

// Splits at both kinds of slash and strips trailing blanks from each part, so "a\.. \b" yields
// "a", "..", "b" and is caught, while "a..b" is one ordinary part. The name is taken by value
// because the separators are rewritten in place.
bool HasDotDotPart(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  size_t start = 0;
  // The bound is inclusive so that start may equal the size after a trailing slash; that gives one
  // empty last part, and the next start, size + 1, ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.pop_back();
    if (part == "..") return true;
    start = end + 1;
  }
  return false;
}

// The relative path under which the storage index knows a received file.
std::string RegisteredPath(const FileServerPushContractRequest& c, const FTFile& file) {
  const std::string server = c.ServerName.value_or("");
  const std::string name = file.Filename.value_or("");
  std::string path;
  // The two metadata purposes are tested before the stash GUID because such a contract may carry a
  // GUID as well and still needs its own folder layout.
  if (c.ContractPurpose == FileTransferContractPurpose::StashMetadata) {
    path = server + "/stashes/" + c.StashGUID.value_or("") + "/attachments/" + name;
  } else if (c.ContractPurpose == FileTransferContractPurpose::ChangeListMetadata) {
    path = server + "/metadata/" + c.Repository.value_or("") + "/" + c.Branch.value_or("") +
           "/cl/" + std::to_string(c.ChangeListId) + "/" + name;
  } else if (!IsBlank(c.StashGUID)) {
    // No "/" is put before the name here or in the repository branch below, so the name has to
    // bring its own: server "S", GUID "G1" and "/Src/A.cpp" give "s/stashes/g1/src/a.cpp".
    path = server + "/stashes/" + *c.StashGUID + name;
  } else {
    // The revision becomes part of the path, so revisions of one file stay apart: "/Src/A.cpp" at
    // revision 7 on branch "Main" of repository "R" ends as "s/repos/r/main/src/a.cpp,7".
    path = server + "/repos/" + c.Repository.value_or("") + "/" + c.Branch.value_or("") + name +
           "," + std::to_string(file.Revision);
  }
  return Utils::ToLowerInvariant(path);
}

size_t FileCount(const FileServerPushContractRequest& c) {
  return c.FilesToTransfer ? c.FilesToTransfer->size() : 0;
}

// An expired weak pointer counts as closed, just like a terminated connection.
bool IsOpen(const std::weak_ptr<TcpConnection>& connection) {
  auto c = connection.lock();
  return c && !c->Terminated();
}

// Block buffers a push connection reuses: the combiner gives each back once written, so the
// frames of a long push are copied into memory that is already mapped.
class RawBufferPool {
 public:
  Bytes Take() {
    MutexLock lock(mu_);
    // With no spare left the caller gets an empty Bytes; the pool itself never allocates a block.
    if (spare_.empty()) return Bytes();
    Bytes b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void Give(Bytes b) {
    MutexLock lock(mu_);
    // A window's worth and one more; beyond that the buffer is freed.
    if (spare_.size() <= static_cast<size_t>(FileStreamCombiner::MaxBlocksAhead)) {
      spare_.push_back(std::move(b));
    }
  }

 private:
  Mutex mu_;
  std::vector<Bytes> spare_ VSCM_GUARDED_BY(mu_);
};

}  // namespace

// The per-connection state its handlers share: the contract it authenticated for and the one
// raw frame not yet claimed by a block command.
struct TransferContracts::DataConnection {
  // Tells which map contract_id belongs to: push_ when true, pull_ when false. Both are set during
  // authentication, before the handlers are installed, and only read afterwards.
  bool push = false;
  uint64_t contract_id = 0;
  std::string user;
  // Shared because the connection's buffer source and the combiner's release callback each keep a
  // reference, and either may outlive this struct.
  std::shared_ptr<RawBufferPool> buffers = std::make_shared<RawBufferPool>();
  Mutex mu;
  // Holds at most one frame. A block command empties it, whether the command is then accepted or
  // not.
  std::optional<Bytes> pending_raw VSCM_GUARDED_BY(mu);
};

// Lives by value in push_ and is guarded by push_mu_. Code that needs parts of it for longer
// copies them out under the lock and looks the entry up again later, since it may have been
// removed meanwhile.
struct TransferContracts::PushContract {
  FileServerPushContractRequest contract;
  // How far the client has come through the file list; moves only when a whole block passes
  // validation.
  PushContractBlockValidationState state;
  std::weak_ptr<TcpConnection> connection;
  // Set by the first successful initiate and never cleared, so a contract serves one connection
  // and a second initiate is refused even after the first connection is gone.
  bool bound = false;
  // Start of the current idle time. The expiry check moves it forward while the client is
  // connected or a job runs, so it says nothing about real traffic; last_traffic does.
  Clock::time_point last_activity;
  Clock::time_point last_traffic;  // the last block, progress or job, connected or not
  int busy = 0;                    // block jobs of the contract running now
  // Index into FilesToTransfer: the files before it have already been handed to the storage index.
  int64_t next_file_to_register = 0;
  // Takes the disk work and the progress messages off the connection's receive handler. Shared so
  // that a handler can copy it under push_mu_ and queue a task after releasing the lock.
  std::shared_ptr<ThreadWorker> worker;
};

// Held by shared_ptr so that a block request under way keeps its session alive while expiry or the
// last block takes it out of pull_.
struct TransferContracts::PullContract {
  FileServerPullContractRequest contract;
  std::string user;
  // Relative to the storage base path, in the order of the contract's file list.
  std::vector<std::string> paths;
  FileStreamSplitter splitter;
  Mutex fetch_mu;  // one block request of the contract at a time
  // The splitter starts with the first block really served, not at registration, so a session
  // nobody uses reads nothing from disk.
  bool started VSCM_GUARDED_BY(fetch_mu) = false;
  // Guarded by TransferContracts::pull_mu_, which the analysis cannot name from here.
  Clock::time_point last_activity;
  Clock::time_point last_traffic;                         // the last block request
  std::vector<std::weak_ptr<TcpConnection>> connections;  // authenticated for this session
  // While set, an open connection no longer refreshes last_activity, so the session can expire.
  bool terminated = false;                                // by its client
};

TransferContracts::TransferContracts(std::string base_path, FileServerStorage* storage,
                                     const LogManager::AotLog* logger, CompletionReporter reporter,
                                     TransferContractsOptions options)
    : base_path_(std::move(base_path)),
      storage_(storage),
      log_(logger),
      reporter_(std::move(reporter)),
      options_(options) {}

TransferContracts::~TransferContracts() {
  // Must come first: it waits for the connection handlers under way and keeps later ones from
  // running, so none can add work while the maps are emptied below.
  lifetime_->End();
  std::vector<uint64_t> ids;
  {
    MutexLock lock(push_mu_);
    // The ids are copied because RemovePushContractById takes push_mu_ itself and erases from the
    // map being walked.
    for (const auto& [id, _] : push_) ids.push_back(id);
  }
  for (uint64_t id : ids) RemovePushContractById(id, false);
  // The removals above only moved the workers to the retired list; they are stopped here, while
  // the members their jobs use still exist.
  StopRetiredWorkers();
  std::map<uint64_t, std::shared_ptr<PullContract>> pulls;
  {
    MutexLock lock(pull_mu_);
    // Swapped out so that waiting for the splitters happens without pull_mu_.
    pulls.swap(pull_);
  }
  for (auto& [_, pull] : pulls) pull->splitter.CancelAndWaitForCompletion();
}

// --- Registration ------------------------------------------------------------------------------

VorlenResult TransferContracts::OnServerRegisterPushContract(
    const FileServerPushContractRequest& contract) {
  if (FileCount(contract) == 0 || contract.Token == 0 || IsBlank(contract.Username)) {
    log_->Error("Invalid file transfer!");
    return VorlenResult(ResultCode::Failed);
  }
  auto folder = PushContractFolder(contract);
  if (!folder.ok()) {
    log_->Error("Invalid file transfer!");
    return VorlenResult(ResultCode::Failed);
  }
  // The token is a secret: the line names the contract without it.
  log_->Info("Received file transfer contract: id='" + std::to_string(contract.Id) + "', user='" +
             *contract.Username + "', files=" + std::to_string(FileCount(contract)));
  if (!IsBlank(contract.StashGUID) &&
      contract.ContractPurpose != FileTransferContractPurpose::ChangeListMetadata &&
      contract.ContractPurpose != FileTransferContractPurpose::StashMetadata) {
    log_->Info("STASH GUID = " + *contract.StashGUID);
  }
  const std::string root = base_path_ + *folder;
  {
    // The check for a duplicate id and the insertion share one lock, so of two registrations with
    // the same id only one succeeds and the existing contract stays as it was.
    MutexLock lock(push_mu_);
    if (push_.count(contract.Id) != 0) {
      log_->Error("Push contract '" + std::to_string(contract.Id) + "' is already registered");
      return VorlenResult(ResultCode::Failed);
    }
    PushContract entry;
    entry.contract = contract;
    // Later blocks are checked against this root, the same folder the combiner writes below.
    entry.state.RootPath = root;
    entry.last_activity = entry.last_traffic = Clock::now();
    entry.worker = std::make_shared<ThreadWorker>("Push Contract " + std::to_string(contract.Id));
    push_.emplace(contract.Id, std::move(entry));
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  auto combiner = std::make_shared<FileStreamCombiner>();
  // A push is confirmed, and its changelist recorded, only once its files are on this host's
  // disk: the central server may keep its history on another machine.
  combiner->Initialize(root, true, log_, FileStreamCombiner::Flush::kDurable);
  // The entry in push_ comes before the combiner. In between, an initiate finds no combiner and is
  // answered with InvalidFTContractId.
  MutexLock lock(combiner_mu_);
  combiners_[contract.Id] = std::move(combiner);
  return VorlenResult(ResultCode::Ok);
}

VorlenResult TransferContracts::OnServerRegisterPullContract(
    const FileServerPullContractRequest& contract) {
  const std::string id = std::to_string(contract.Id);
  const std::string user = contract.Username.value_or("");
  if (!contract.Files) {
    log_->Error("Failed to register pull contract '" + id + "' from user '" + user +
                "' because it contains no file list.");
    return VorlenResult(ResultCode::FileServerNotAvailable,
                        "The file server pull contract contains no file list.");
  }
  auto pull = std::make_shared<PullContract>();
  // One missing file refuses the whole contract. Nothing is put into pull_ until the list has been
  // walked, so a refusal leaves nothing to undo; an empty list passes.
  for (uint64_t uid : *contract.Files) {
    auto path = storage_->FindStoredFile(uid);
    if (!path) {
      log_->Error("Failed to register pull contract '" + id + "' from user '" + user +
                  "' because file FUID '" + std::to_string(uid) +
                  "' is not available on this file server.");
      return VorlenResult(
          ResultCode::FileServerNotAvailable,
          "File FUID '" + std::to_string(uid) + "' is not available on this file server.");
    }
    const std::string full = base_path_ + *path;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as not
    // available.
    if (!std::filesystem::is_regular_file(full, ec)) {
      log_->Error("Failed to register pull contract '" + id + "' from user '" + user +
                  "' because file '" + *path + "' is not available on disk.");
      return VorlenResult(ResultCode::FileServerNotAvailable,
                          "File '" + full + "' is not available on disk.");
    }
    pull->paths.push_back(*path);
  }
  pull->contract = contract;
  pull->user = user;
  pull->last_activity = pull->last_traffic = Clock::now();
  MutexLock lock(pull_mu_);
  // Checked last, under the same lock as the insertion; a duplicate id leaves the running session
  // untouched.
  if (pull_.count(contract.Id) != 0) return VorlenResult(ResultCode::Failed);
  pull_[contract.Id] = std::move(pull);
  return VorlenResult(ResultCode::Ok);
}

// --- Data connections --------------------------------------------------------------------------

bool TransferContracts::AuthenticateConnection(TcpConnection& connection) {
  const Auth* auth = connection.ReceivedAuth();
  const auto cert = connection.PeerCertificate();
  // Both a received authentication and a client certificate are required, since the certificate is
  // compared with the contract's thumbprint below.
  if (auth == nullptr || !cert) return false;
  auto data = std::make_shared<DataConnection>();
  data->user = auth->User.value_or("");
  // The dynamic type of the authentication decides between push and pull, and with it which map
  // the contract id is looked up in.
  if (const auto* push = dynamic_cast<const FileServerAuthPush*>(auth)) {
    MutexLock lock(push_mu_);
    auto it = push_.find(push->ContractId);
    if (it == push_.end()) {
      log_->Error("User '" + data->user + "' trying to execute an invalid push contract '" +
                  std::to_string(push->ContractId) + "'");
      return false;
    }
    const auto& c = it->second.contract;
    if (!CertificateMatches(cert.get(), c.ClientCertificateThumbprint,
                            c.ClientCertificateSha256Thumbprint)) {
      log_->Error("User '" + data->user + "' trying to execute push contract '" +
                  std::to_string(push->ContractId) + "' with an invalid certificate");
      return false;
    }
    data->push = true;
    data->contract_id = push->ContractId;
  } else if (const auto* pull = dynamic_cast<const FileServerAuthPull*>(auth)) {
    MutexLock lock(pull_mu_);
    auto it = pull_.find(pull->ContractId);
    if (it == pull_.end()) return false;
    const auto& c = it->second->contract;
    if (!CertificateMatches(cert.get(), c.ClientCertificateThumbprint,
                            c.ClientCertificateSha256Thumbprint)) {
      log_->Error("User '" + data->user + "' trying to execute pull contract '" +
                  std::to_string(pull->ContractId) + "' with an invalid certificate");
      return false;
    }
    // Lets the expiry check see that the client is still there. Several connections may join one
    // session, and the weak pointers do not keep them open.
    it->second->connections.push_back(connection.weak_from_this());
    data->contract_id = pull->ContractId;
  } else {
    log_->Warn("Rejecting unsupported file-server authentication type '" +
               std::string(auth->GetTypeInfo().name()) + "'.");
    return false;
  }
  // A connection can still deliver a frame while the file server shuts down: the handlers run
  // only while this object lives, and its destructor waits for those under way.
  // Each raw frame is read straight into a block buffer the combiner gave back.
  connection.set_OnReceiveRawBuffer(
      [this, data, life = lifetime_](TcpConnection& c, Bytes frame) {
        life->Run([&] { OnReceiveRawData(data, c, std::move(frame)); });
      },
      [buffers = data->buffers] { return buffers->Take(); });
  connection.set_OnReceiveCommand(
      [this, data, life = lifetime_](TcpConnection& c, std::unique_ptr<Record> command) {
        life->Run([&] { OnReceiveCommand(data, c, std::move(command)); });
      });
  return true;
}

void TransferContracts::OnReceiveRawData(const std::shared_ptr<DataConnection>& data,
                                         TcpConnection& connection, Bytes frame) {
  MutexLock lock(data->mu);
  // A second frame before the first was claimed means that the pairing of frames and commands is
  // lost, so both are dropped. With frames A and B in a row, the next block command finds no
  // frame, is answered with InvalidParameters and its job ends the contract.
  if (data->pending_raw) {
    log_->Error("Received an invalid raw data command from user '" + data->user +
                "' from connection '" + connection.EndPoint() + "'");
    data->pending_raw.reset();
    return;
  }
  data->pending_raw.emplace(std::move(frame));
}

void TransferContracts::OnReceiveCommand(const std::shared_ptr<DataConnection>& data,
                                         TcpConnection& connection,
                                         std::unique_ptr<Record> command) {
  if (!command) return;
  if (auto* pull = dynamic_cast<PullFileTransferBlockRequest*>(command.get())) {
    // A pull connection serves its own session only.
    if (data->push || pull->SessionId != data->contract_id) {
      log_->Error("Received a pull file block request for invalid pull contract '" +
                  std::to_string(pull->SessionId) + "'.");
      connection.SendCommand(PullFileTransferBlockResult(ResultCode::InvalidPullSessionId));
      return;
    }
    OnPullFileBlock(connection, *pull);
  } else if (auto* init = dynamic_cast<InitiatePushRequest*>(command.get())) {
    // Answered directly, not through the worker: it only binds the connection and sets callbacks.
    connection.SendCommand(OnInitiatePush(*data, connection, init->ContractId));
  } else if (auto* block = dynamic_cast<PushFileTransferBlockRequest*>(command.get())) {
    std::optional<Bytes> raw;
    {
      MutexLock lock(data->mu);
      // The frame is taken out before the command is checked, so a refused command cannot leave it
      // behind for a later block.
      raw.swap(data->pending_raw);
    }
    if (!data->push || block->ContractId != data->contract_id) {
      connection.SendCommand(PushFileTransferBlockResponse(ResultCode::InvalidFTContractId));
      return;
    }
    // A cancel comes without a raw frame; its job answers it as a cancel. Any other block
    // without one is refused here, and its job only ends the contract: the client hears one
    // answer per block.
    const bool refused = !raw && !block->Cancelled;
    if (refused) {
      connection.SendCommand(PushFileTransferBlockResponse(ResultCode::InvalidParameters));
    }
    std::shared_ptr<ThreadWorker> worker;
    {
      // The lock covers only the lookup; the copied pointer keeps the worker alive if the contract
      // is removed before the task is queued.
      MutexLock lock(push_mu_);
      auto it = push_.find(block->ContractId);
      if (it != push_.end()) worker = it->second.worker;
    }
    // False when the contract is gone or its worker takes no more tasks. The client is then told
    // so below, unless it already got the refusal above.
    const bool queued =
        worker && worker->AddTask([this, weak = connection.weak_from_this(), user = data->user,
                                   request = std::move(*block), raw = std::move(raw),
                                   answer = !refused]() mutable {
          RunBlockJob(std::move(weak), std::move(user), std::move(request), std::move(raw), answer);
        });
    if (!queued && !refused) {
      connection.SendCommand(PushFileTransferBlockResponse(ResultCode::InvalidFTContractId));
    }
  }
}

InitiatePushResult TransferContracts::OnInitiatePush(const DataConnection& data,
                                                     TcpConnection& connection,
                                                     uint64_t contract_id) {
  // A null combiner stands for three cases with one answer: a pull connection, a contract other
  // than the authenticated one, or a contract without a combiner.
  auto combiner = data.push && contract_id == data.contract_id
                      ? GetFSCombinerByContractId(contract_id)
                      : nullptr;
  if (!combiner) return InitiatePushResult(ResultCode::InvalidFTContractId, kBlockSize, 0);
  {
    MutexLock lock(push_mu_);
    auto it = push_.find(contract_id);
    if (it == push_.end()) {
      return InitiatePushResult(ResultCode::InvalidFTContractId, kBlockSize, 0);
    }
    // Test and set happen under one lock, so two connections initiating at the same time cannot
    // both be bound.
    if (it->second.bound) return InitiatePushResult(ResultCode::InvalidParameters, kBlockSize, 0);
    it->second.bound = true;
    it->second.connection = connection.weak_from_this();
  }
  combiner->SetOnBufferReleased([buffers = data.buffers](Bytes b) { buffers->Give(std::move(b)); });
  // The combiner stores the callback below, so a strong pointer captured in it would make the
  // combiner keep itself alive.
  std::weak_ptr<FileStreamCombiner> weak_combiner = combiner;
  combiner->SetOnBlockProcessed([this, contract_id, weak_combiner] {
    // The callback needs push_mu_, which is why the calls into the combiner in this code are made
    // without holding that lock. It only queues the message; the worker sends it.
    MutexLock lock(push_mu_);
    auto it = push_.find(contract_id);
    if (it == push_.end()) return;
    it->second.worker->AddTask([this, contract_id, weak_combiner] {
      auto c = weak_combiner.lock();
      std::shared_ptr<TcpConnection> conn;
      {
        MutexLock lock(push_mu_);
        auto it = push_.find(contract_id);
        // Looked up when the task runs, not when it was queued: by then the contract may have
        // ended, and nothing is sent.
        if (it != push_.end()) conn = it->second.connection.lock();
      }
      if (!c || !conn || conn->Terminated()) return;
      // Written blocks count as traffic even while the client sends nothing; the zero leaves the
      // busy count alone.
      TouchPushContract(contract_id, 0);
      PushFileTransferBlockResponse progress(ResultCode::FileTransferContinue);
      // If block 9 was the last one processed, the client may now send up to block 9 + kWindow.
      progress.CanReceivedUpToBlockId = c->LastProcessedBlockId() + kWindow;
      if (!conn->SendCommand(progress)) {
        log_->Error("Failed to send push progress update for contract '" +
                    std::to_string(contract_id) + "'. Exception: send failed");
        conn->Close();
      }
    });
  });
  return InitiatePushResult(ResultCode::Ok, kBlockSize, kWindow);
}

// --- Push blocks -------------------------------------------------------------------------------

void TransferContracts::RunBlockJob(std::weak_ptr<TcpConnection> weak, std::string user,
                                    PushFileTransferBlockRequest request, std::optional<Bytes> raw,
                                    bool answer) {
  const uint64_t id = request.ContractId;
  // May be null if the client has gone. The block is still processed; only the answer is dropped.
  auto connection = weak.lock();
  // However long the job takes (storing the last files and reporting them can take minutes on
  // a loaded disk), the contract is busy, not idle; its idle time starts when the job ends.
  TouchPushContract(id, 1);
  // Its destructor takes the busy count back on each way out, exceptions included. If the job
  // removed the contract, that call finds no entry and does nothing.
  struct Done {
    TransferContracts* self;
    uint64_t id;
    ~Done() { self->TouchPushContract(id, -1); }
  } done{this, id};
  try {
    PushFileTransferBlockResponse response = OnPushFileTransferBlock(user, request, std::move(raw));
    if (answer && connection && !connection->Terminated()) connection->SendCommand(response);
    // Only FileTransferContinue keeps the contract. Any other code ends it, and all but Ok also
    // send a canceled report; after Ok the completion has already been reported.
    if (response.Code == ResultCode::FileTransferContinue) return;
    RemovePushContractById(id, response.Code != ResultCode::Ok);
  } catch (const std::exception& e) {
    log_->Error("Failed to process push block for contract '" + std::to_string(id) +
                "'. Exception: " + e.what());
    // Answering or cleaning up can throw as well. The inner catch keeps that from escaping into
    // the worker and closes the connection, so the client is not left waiting.
    try {
      if (answer && connection && !connection->Terminated()) {
        connection->SendCommand(PushFileTransferBlockResponse(ResultCode::Failed));
      }
      RemovePushContractById(id, true);
    } catch (const std::exception& e2) {
      log_->Error("Failed to clean up push contract '" + std::to_string(id) +
                  "' after a block-processing exception. Exception: " + e2.what());
      if (connection) connection->Close();
    }
  }
}

PushFileTransferBlockResponse TransferContracts::OnPushFileTransferBlock(
    const std::string& user, const PushFileTransferBlockRequest& request,
    std::optional<Bytes> raw) {
  if (request.Cancelled) return PushFileTransferBlockResponse(ResultCode::FileTransferCanceled);
  const uint64_t id = request.ContractId;
  // A copy, because storing the block and reporting run without push_mu_ and the map entry may
  // vanish meanwhile.
  FileServerPushContractRequest contract;
  int64_t next_file = 0;
  {
    MutexLock lock(push_mu_);
    auto it = push_.find(id);
    if (it == push_.end()) return PushFileTransferBlockResponse(ResultCode::InvalidFTContractId);
    it->second.last_activity = Clock::now();
    next_file = it->second.next_file_to_register;
    contract = it->second.contract;
  }
  auto combiner = GetFSCombinerByContractId(id);
  if (!combiner) return PushFileTransferBlockResponse(ResultCode::InvalidFTContractId);
  // The user who authenticated the connection must be the one the contract was registered for,
  // even though the certificate already matched.
  if (user != contract.Username.value_or("")) {
    return PushFileTransferBlockResponse(ResultCode::InvalidParameters);
  }
  // Reached for a block whose missing frame was already refused on receipt; the code returned here
  // serves to make RunBlockJob end the contract.
  if (!raw) {
    log_->Info("Removing push contract '" + std::to_string(id) +
               "' because it was canceled by the user.");
    return PushFileTransferBlockResponse(ResultCode::FileTransferCanceled);
  }
  {
    // Looked up again because the lock was released since the copy. The validation runs under the
    // lock as it changes the state inside the entry.
    MutexLock lock(push_mu_);
    auto it = push_.find(id);
    if (it == push_.end()) return PushFileTransferBlockResponse(ResultCode::InvalidFTContractId);
    if (!ValidateAndAdvancePushContractBlock(contract, it->second.state, request, raw->size(),
                                             base_path_)) {
      return PushFileTransferBlockResponse(ResultCode::InvalidParameters);
    }
  }
  FileStreamBlock block;
  block.BlockId = request.BlockId;
  int64_t used = 0;
  // Segments is known to be set and non-empty here, since the validation refuses a block without
  // any.
  for (const auto& seg : *request.Segments) {
    FileStreamBlock::Segment s = seg;
    // Keeps the name as the client sent it, while F is replaced by the relative path the file is
    // stored under.
    s.FWR = seg.F;
    s.F = StoredName(contract, seg);
    used += seg.DS;
    block.Segments->push_back(std::move(s));
  }
  // Counts file bytes only: a block of nothing but empty files has 0 here although its frame
  // carries filler bytes.
  block.DataUsed = used;
  block.Data = std::move(raw);
  combiner->AddBlock(std::move(block));
  // The combiner is finished on the last block, or early when it has stopped running, for instance
  // after a failure. This precedes the reads of FilesCompleted, State and Result that decide the
  // outcome.
  if (request.ContractCompletion || combiner->State() != FileTransferState::Running) {
    combiner->Finish();
  }
  const int64_t finished = combiner->FilesCompleted();
  // Registers only the files completed since the last block: with next_file 2 and finished 5 these
  // are files 2, 3 and 4, and the next job starts at 5. This relies on files being completed in
  // list order, the order the validation enforces.
  for (int64_t i = next_file; i < finished && i < static_cast<int64_t>(FileCount(contract)); ++i) {
    const auto& file = (*contract.FilesToTransfer)[static_cast<size_t>(i)];
    if (file) storage_->RegisterFileRevision(RegisteredPath(contract, *file));
  }
  {
    MutexLock lock(push_mu_);
    auto it = push_.find(id);
    // The maximum keeps the index from moving back, so no file is registered twice.
    if (it != push_.end()) it->second.next_file_to_register = std::max(next_file, finished);
  }
  if (!request.ContractCompletion && combiner->State() == FileTransferState::Running) {
    PushFileTransferBlockResponse response(ResultCode::FileTransferContinue);
    response.CanReceivedUpToBlockId = combiner->LastProcessedBlockId() + kWindow;
    return response;
  }
  // Taken out of the map before the result is examined; the local pointer keeps it usable.
  // RemovePushContractById then finds no combiner and does not cancel a finished one.
  RemoveFSCombinerByContractId(id);
  const std::string head = "user='" + contract.Username.value_or("") +
                           "', ContractId=" + std::to_string(id) +
                           ", num files=" + std::to_string(FileCount(contract));
  if (combiner->State() != FileTransferState::Finished || combiner->Result() != ResultCode::Ok) {
    // A combiner that did not finish may still hold Ok as its result. That becomes
    // FileTransferError, so a failed transfer is never answered with Ok.
    const ResultCode code =
        combiner->Result() == ResultCode::Ok ? ResultCode::FileTransferError : combiner->Result();
    TransferCompletionReport report{
        contract.Repository, contract.Branch, id, contract.StashGUID, code, std::nullopt};
    // The reporter's answer to a failure only goes into the log; the client gets the transfer's
    // own error code.
    ResultCode answered = ResultCode::Failed;
    Report(report, &answered);
    log_->Error("File transfer contract FAILED: " + head + ", ResultCode(" +
                std::to_string(static_cast<int64_t>(answered)) +
                "), Error=" + combiner->ErrorText());
    return PushFileTransferBlockResponse(code);
  }
  MD5sByUID md5s;
  // If a uid occurs more than once, the last MD5 wins.
  for (const auto& [uid, md5] : combiner->MD5Results()) md5s.insert_or_assign(uid, md5);
  TransferCompletionReport report{contract.Repository, contract.Branch, id,
                                  contract.StashGUID,  ResultCode::Ok,  std::move(md5s)};
  const auto started = Clock::now();
  ResultCode answered = ResultCode::Failed;
  Report(report, &answered);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  log_->Info("File transfer contract completed: " + head + ", VorlenServer ResultCode(" +
             std::to_string(static_cast<int64_t>(answered)) + ") in " + std::to_string(seconds) +
             " seconds");
  // The client hears what the reporter answered, not merely that the files were written. Any
  // answer but Ok makes RunBlockJob end the contract as canceled.
  return PushFileTransferBlockResponse(answered);
}

void TransferContracts::Report(const TransferCompletionReport& report, ResultCode* answered) {
  // Held during the whole call, so reports from different contracts' workers reach the reporter
  // one at a time. Without a reporter the answer is Failed.
  std::lock_guard lock(report_mu_);
  *answered = reporter_ ? reporter_(report) : ResultCode::Failed;
}

std::string TransferContracts::StoredName(const FileServerPushContractRequest& contract,
                                          const FileStreamBlock::Segment& segment) {
  std::string name = segment.F.value_or("");
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const bool metadata =
      contract.ContractPurpose == FileTransferContractPurpose::ChangeListMetadata ||
      contract.ContractPurpose == FileTransferContractPurpose::StashMetadata;
  // A plain push stores "\Src\A.cpp" at revision 7 as "src/a.cpp,7". With a stash GUID it becomes
  // "src/a.cpp", as a stash keeps no revisions side by side, and metadata without a GUID keeps its
  // case: "Src/A.cpp".
  if (IsBlank(contract.StashGUID)) {
    if (!metadata) name = Utils::ToLowerInvariant(name) + "," + std::to_string(segment.R);
  } else {
    name = Utils::ToLowerInvariant(name);
  }
  // Below a folder without a trailing "/" the name carries its own leading one.
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

bool TransferContracts::ValidateAndAdvancePushContractBlock(
    const FileServerPushContractRequest& contract, PushContractBlockValidationState& state,
    const PushFileTransferBlockRequest& request, size_t raw_size, const std::string& base_path) {
  const size_t files = FileCount(contract);
  // Block ids must follow each other without gap or repeat. The test against the maximum keeps the
  // increment of NextBlockId at the end from overflowing.
  if (files == 0 || !request.Segments || request.Segments->empty() || raw_size == 0 ||
      state.RootPath.empty() || request.BlockId < 0 || request.BlockId != state.NextBlockId ||
      state.NextBlockId == std::numeric_limits<int64_t>::max()) {
    return false;
  }
  // The walk works on copies and writes them back only after the last check, so a refused block
  // leaves the state as it was, even if its first segments were fine.
  int64_t file_index = state.FileIndex;
  int32_t piece_index = state.PieceIndex;
  int32_t piece_count = state.PieceCount;
  int64_t file_bytes = state.FileBytes;
  int64_t total = 0;
  // Both paths are normalized as text only, without touching the disk, so the comparison below
  // also works for files that do not exist yet.
  const std::filesystem::path base = std::filesystem::path(base_path).lexically_normal();
  const std::filesystem::path root = std::filesystem::path(state.RootPath).lexically_normal();
  for (const auto& seg : *request.Segments) {
    // The first test also refuses segments that go on after the contract's last file.
    if (file_index < 0 || static_cast<size_t>(file_index) >= files || !seg.F || seg.F->empty() ||
        seg.F->size() > kMaxNameLength) {
      return false;
    }
    // Pieces must come in order, and each must start where the previous one in this block ended.
    // Two segments of 100 and 50 bytes need DP 0 and 100 and a frame of at least 150 bytes.
    if (seg.I != piece_index || seg.C < 1 || seg.C < seg.I || seg.DP != total || seg.DS < 0 ||
        seg.DP + seg.DS > static_cast<int64_t>(raw_size)) {
      return false;
    }
    const auto& file = (*contract.FilesToTransfer)[static_cast<size_t>(file_index)];
    // Name and revision must be those of the file whose turn it is. A non-zero piece_count means a
    // file is under way, perhaps since an earlier block, and its number of pieces may not change.
    if (!file || !file->Filename || file->Filename->empty() || file->Size < 0 ||
        *seg.F != *file->Filename || seg.R != static_cast<int64_t>(file->Revision) ||
        (piece_count != 0 && seg.C != piece_count)) {
      return false;
    }
    // An empty file comes as exactly one piece, whose DS the next check forces to 0. A piece of
    // any other file must carry at least one byte, so each piece makes progress.
    if (file->Size == 0 ? (seg.I != 1 || seg.C != 1) : seg.DS <= 0) return false;
    if (file_bytes + seg.DS > file->Size) return false;
    // Tested on the name as sent, because normalizing a path would resolve ".." parts and hide
    // them.
    if (HasDotDotPart(*seg.F)) return false;
    if (piece_count == 0) piece_count = seg.C;
    // The stored name must be a plain relative path that lands strictly inside the contract's
    // folder, itself inside the storage root.
    const std::string stored = StoredName(contract, seg);
    auto target = Utils::JoinPathUnderRoot(root, stored);
    if (!target.ok()) return false;
    const auto to_base = target->lexically_normal().lexically_relative(base);
    const auto to_root = target->lexically_normal().lexically_relative(root);
    for (const auto& rel : {to_base, to_root}) {
      const std::string r = rel.generic_string();
      // An empty result means there is no relative path between the two, "." is the folder itself,
      // and a leading ".." lies outside; only a path strictly below both folders passes.
      if (r.empty() || rel.is_absolute() || r == "." || r == ".." || r.starts_with("../")) {
        return false;
      }
    }
    file_bytes += seg.DS;
    total += seg.DS;
    // The last piece must bring the file to its exact size, and an earlier one must leave
    // something over. For 250 bytes in pieces of 100, 100 and 50 the sums are 100, 200 and 250;
    // only the third completes the file and moves on to the next.
    if (seg.I == seg.C) {
      if (file_bytes != file->Size) return false;
      ++file_index;
      piece_index = 1;
      piece_count = 0;
      file_bytes = 0;
    } else {
      if (file_bytes >= file->Size) return false;
      ++piece_index;
    }
  }
  // The segments must account for the whole frame. The one exception is a block of empty files
  // only, with a total of 0 and a frame of exactly kEmptyBlockFiller bytes.
  if (!(static_cast<int64_t>(raw_size) == total || (total == 0 && raw_size == kEmptyBlockFiller))) {
    return false;
  }
  // The completion flag must agree both ways: it may neither come before the last file is complete
  // nor be missing on the block that completes it.
  const bool ends_contract = static_cast<size_t>(file_index) == files && piece_count == 0;
  if (request.ContractCompletion != ends_contract) return false;
  state.NextBlockId += 1;
  state.FileIndex = static_cast<int32_t>(file_index);
  state.PieceIndex = piece_index;
  state.PieceCount = piece_count;
  state.FileBytes = file_bytes;
  return true;
}

// --- Ending push contracts ---------------------------------------------------------------------

std::shared_ptr<FileStreamCombiner> TransferContracts::GetFSCombinerByContractId(uint64_t id) {
  MutexLock lock(combiner_mu_);
  auto it = combiners_.find(id);
  // The shared pointer lets the caller go on using the combiner after it has been removed from the
  // map.
  return it == combiners_.end() ? nullptr : it->second;
}

void TransferContracts::RemoveFSCombinerByContractId(uint64_t id) {
  MutexLock lock(combiner_mu_);
  combiners_.erase(id);
}

void TransferContracts::RemovePushContractById(uint64_t id, bool notify) {
  std::optional<PushContract> removed;
  {
    // The entry is moved out under the lock, so if expiry and a block job remove the same
    // contract, only one of them gets it, retires its worker and sends the report.
    MutexLock lock(push_mu_);
    auto it = push_.find(id);
    if (it != push_.end()) {
      removed = std::move(it->second);
      push_.erase(it);
    }
  }
  if (removed && removed->worker) {
    // This may run on the contract's own worker, which cannot wait for itself: the file
    // server's cycle stops it.
    MutexLock lock(retired_mu_);
    retired_.push_back(std::move(removed->worker));
  }
  // Still present only if the transfer did not run to its end, as OnPushFileTransferBlock removes
  // it before reporting; so this cancels an unfinished one.
  if (auto combiner = GetFSCombinerByContractId(id)) {
    combiner->Finish(true);
    RemoveFSCombinerByContractId(id);
  }
  if (notify && removed) {
    TransferCompletionReport report{
        removed->contract.Repository, removed->contract.Branch,         id,
        removed->contract.StashGUID,  ResultCode::FileTransferCanceled, std::nullopt};
    ResultCode answered;
    Report(report, &answered);
  }
}

void TransferContracts::TouchPushContract(uint64_t id, int busy_change) {
  MutexLock lock(push_mu_);
  auto it = push_.find(id);
  // A job may end after its contract was removed; there is nothing left to update then.
  if (it == push_.end()) return;
  it->second.last_activity = it->second.last_traffic = Clock::now();
  it->second.busy += busy_change;
}

void TransferContracts::StopRetiredWorkers() {
  std::vector<std::shared_ptr<ThreadWorker>> workers;
  {
    MutexLock lock(retired_mu_);
    // Stop is called on the swapped-out list without retired_mu_, since a job still running may
    // need that lock to retire its own worker. For the same reason this must not be called from a
    // contract's worker.
    workers.swap(retired_);
  }
  for (auto& w : workers) w->Stop();
}

void TransferContracts::ExpireIdleContracts() {
  const auto now = Clock::now();
  // A contract is idle only when nobody works on it: while its client stays connected (it may
  // be busy writing what it received, or starved of processor time) or one of its blocks is
  // being stored, its idle time does not run. So a transfer that makes progress, however
  // slowly, never expires; one whose client went away expires the idle time after.
  const auto silence_limit = options_.IdleTimeout * kConnectedSilenceLimit;
  std::vector<uint64_t> idle;
  {
    MutexLock lock(push_mu_);
    for (auto& [id, c] : push_) {
      // A contract that was never initiated has no connection and so expires the plain idle time
      // after registration. With a timeout of 60 s, a silent but connected client refreshes
      // last_activity for up to 600 s, and the contract goes at the first check more than 60 s
      // after the last refresh.
      const bool connected =
          c.bound && IsOpen(c.connection) && now - c.last_traffic <= silence_limit;
      // A running job protects the contract even if its connection is gone or has been silent
      // beyond the limit.
      if (c.busy > 0 || connected) {
        c.last_activity = now;
      } else if (now - c.last_activity > options_.IdleTimeout) {
        idle.push_back(id);
      }
    }
  }
  // Done after the loop because the removal takes push_mu_ itself, and its report may take a
  // while.
  for (uint64_t id : idle) {
    RemovePushContractById(id, true);
    log_->Info("Removing push contract '" + std::to_string(id) + "' because it timed out");
  }
  std::vector<std::shared_ptr<PullContract>> expired;
  {
    MutexLock lock(pull_mu_);
    for (auto it = pull_.begin(); it != pull_.end();) {
      PullContract& pull = *it->second;
      std::erase_if(pull.connections, [](const auto& c) { return !IsOpen(c); });
      // A session terminated by its client is not refreshed here, however many connections are
      // still open.
      if (!pull.terminated && !pull.connections.empty() &&
          now - pull.last_traffic <= silence_limit) {
        pull.last_activity = now;
      }
      if (now - pull.last_activity > options_.IdleTimeout) {
        expired.push_back(std::move(it->second));
        it = pull_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& pull : expired) {
    // Waits for the splitter outside pull_mu_, so other sessions can go on meanwhile.
    pull->splitter.CancelAndWaitForCompletion();
    log_->Info("Removing pull contract from user '" + pull->user + "'");
  }
  // Also stops the workers that block jobs retired since the last cycle, which could not stop
  // themselves.
  StopRetiredWorkers();
}

size_t TransferContracts::PushContractCount() const {
  MutexLock lock(push_mu_);
  return push_.size();
}

size_t TransferContracts::PullContractCount() const {
  MutexLock lock(pull_mu_);
  return pull_.size();
}

// --- Pull blocks -------------------------------------------------------------------------------

void TransferContracts::OnPullFileBlock(TcpConnection& connection,
                                        const PullFileTransferBlockRequest& request) {
  // Declared before the fetch lock below, so it is destroyed after it: fetch_mu is still alive
  // when it is unlocked, even if the last block has erased the session from the map.
  std::shared_ptr<PullContract> pull;
  {
    MutexLock lock(pull_mu_);
    auto it = pull_.find(request.SessionId);
    if (it != pull_.end()) {
      pull = it->second;
      pull->last_activity = pull->last_traffic = Clock::now();
    }
  }
  if (!pull) {
    log_->Error("Received a pull file block request for invalid pull contract '" +
                std::to_string(request.SessionId) + "'.");
    connection.SendCommand(PullFileTransferBlockResult(ResultCode::InvalidPullSessionId));
    return;
  }
  // Requests arriving over several connections of a session are served one after another. The
  // order is fetch_mu first, then pull_mu_; pull_mu_ is never held while waiting here, so a slow
  // block does not hold up other sessions.
  MutexLock fetch(pull->fetch_mu);
  if (request.Terminate) {
    if (pull->started) {
      // The next expiry check removes it, connected or not.
      MutexLock lock(pull_mu_);
      pull->terminated = true;
      // Backdated by the full idle time, so the next expiry check finds it exceeded. A session
      // that has not started is not marked and falls under the usual idle rule.
      pull->last_activity = Clock::now() - options_.IdleTimeout;
    }
    connection.SendCommand(PullFileTransferBlockResult(ResultCode::Failed));
    return;
  }
  const auto access = storage_->GetRepositoryAccess(pull->contract.ServerName.value_or(""),
                                                    pull->contract.Repository.value_or(""));
  // A secondary server may not have received the needed changelist yet: with RequiredCLID 120 and
  // 118 available the client is told to wait, and from 120 on it is served. The session is not
  // started meanwhile, and each request checks again.
  if (access == FileServerAccess::Secondary &&
      storage_->GetLatestAvailableCLIDFromBranch(
          pull->contract.ServerName.value_or(""), pull->contract.Repository.value_or(""),
          pull->contract.Branch.value_or("")) < pull->contract.RequiredCLID) {
    PullFileTransferBlockResult wait(ResultCode::FileTransferWaitForFS);
    if (options_.WaitForFSProgress) {
      wait.WaitForFSProgress = options_.WaitForFSProgress(pull->contract.Repository.value_or(""),
                                                          pull->contract.Branch.value_or(""));
    }
    connection.SendCommand(wait);
    return;
  }
  if (!pull->started) {
    pull->started = true;
    pull->splitter.InitializeAndGo(base_path_, pull->paths, kBlockSize, kPullQueuedBlocks, log_);
  }
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0;
  int64_t waited_ms = 0;
  if (!pull->splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited_ms)) {
    log_->Error("Failed to provide a file transfer block for pull contract '" +
                std::to_string(request.SessionId) +
                "'. Result=" + std::to_string(static_cast<int64_t>(pull->splitter.Result())));
    connection.SendCommand(PullFileTransferBlockResult(ResultCode::Failed));
    return;
  }
  PullFileTransferBlockResult result(ResultCode::Ok, block.BlockId, block.Segments,
                                     block.LastBlock);
  // The result goes out before its raw data, the reverse of a push, where the frame precedes its
  // command.
  connection.SendCommand(result);
  if (block.Data) {
    // Only DataUsed bytes are sent, as the buffer may be larger than its content. It goes back to
    // the splitter for reuse once the send call has returned.
    connection.SendRawData(block.Data->data(), static_cast<size_t>(block.DataUsed));
    pull->splitter.ReturnBuffer(std::move(*block.Data));
  }
  MutexLock lock(pull_mu_);
  // The last block ends the session at once; a further request for it is answered with
  // InvalidPullSessionId.
  if (block.LastBlock) {
    pull_.erase(request.SessionId);
  } else {
    // Serving the block may have waited on the disk: the idle time counts from its end.
    pull->last_activity = pull->last_traffic = Clock::now();
  }
}

}  // namespace vscm
