/*
 * Draws up file-transfer contracts, delivers them to file servers and remembers which files
 * running submissions lock out. The make functions fill a contract from fresh random values, the
 * file server's link and both certificates; SendContract then queues it on that link's worker and
 * blocks the caller until an answer, a failure or a time limit. Worker and caller share a small
 * outcome object, while the answer itself comes in through the link's reply slot.
 * SubmissionContracts is a separate table whose three containers change together under one mutex,
 * so a contract and its locked files appear and vanish as one.
 */
#include "server/contracts/file_transfer_contracts.h"

#include <algorithm>
#include <cstring>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/mutex.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

namespace file_transfer_contracts {

namespace {

// Copies the random bytes into the integer with memcpy, which needs no alignment. Byte order does
// not matter, since the bytes are random anyway.
uint64_t RandomWord() {
  const auto bytes = Crypto::SecureRandomBytes(sizeof(uint64_t));
  uint64_t v = 0;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

void FillThumbprints(const TransferPeers& peers, std::optional<std::string>& client_sha1,
                     std::optional<std::string>& client_sha256, std::optional<std::string>& fs_sha1,
                     std::optional<std::string>& fs_sha256) {
  client_sha1 = Utils::GetSha1ThumbprintFromCertificate(peers.Client);
  client_sha256 = Utils::GetSha256ThumbprintFromCertificate(peers.Client);
  fs_sha1 = Utils::GetSha1ThumbprintFromCertificate(peers.FileServer);
  fs_sha256 = Utils::GetSha256ThumbprintFromCertificate(peers.FileServer);
}

}  // namespace

// The shift leaves 63 random bits. A word of 1 becomes 0 and is drawn again, so 0 stays free to
// mean "no contract".
uint64_t NewContractId() {
  for (;;) {
    const uint64_t id = RandomWord() >> 1;  // stays positive as a signed number
    if (id != 0) return id;
  }
}

int64_t NewContractToken() {
  for (;;) {
    // Keeps the low 31 bits: 0x80000000 masks to 0 and is drawn again, while 0x80000005 gives 5.
    const int64_t token = static_cast<int64_t>(RandomWord() & 0x7fffffffu);
    if (token != 0) return token;
  }
}

VorlenKey NewTransferKey() {
  const auto iv = Crypto::GenerateIV();
  // The random bytes serve as the text the key is derived from, not as an initialisation vector
  // for it.
  return *Crypto::GenerateVorlenKey(Utils::ToBase64(iv));
}

// No slash is put between branch and file path, so the file path must bring its own. Server "S1",
// repository "Game", branch "main", path "/Src/A.cpp" and revision 3 give
// "s1/repos/game/main/src/a.cpp,3".
std::string RevisionStoragePath(std::string_view server, std::string_view repository,
                                std::string_view branch, std::string_view file_path,
                                uint32_t revision) {
  std::string path = std::string(server) + "/Repos/" + std::string(repository) + "/" +
                     std::string(branch) + std::string(file_path) + "," + std::to_string(revision);
  return Utils::ToLowerInvariant(path);
}

// Hashes the lower-cased path, so spellings that differ in case only share a UID. A change to the
// path's format would change the UIDs and lose the match with content filed under the old ones.
uint64_t RevisionUid(std::string_view server, std::string_view repository, std::string_view branch,
                     std::string_view file_path, uint32_t revision) {
  return Utils::GenerateUID(RevisionStoragePath(server, repository, branch, file_path, revision));
}

FileServerPushContractRequest MakePushContract(std::string_view user, std::string_view server,
                                               std::string_view repository, std::string_view branch,
                                               const FileServerConnection& file_server,
                                               const TransferPeers& peers) {
  FileServerPushContractRequest c;
  c.Id = NewContractId();
  c.Username = std::string(user);
  c.Token = NewContractToken();
  c.ServerName = std::string(server);
  c.Repository = std::string(repository);
  c.Branch = std::string(branch);
  c.FSName = file_server.Name;
  // The registration key goes in here for the file server's copy; pass the contract through
  // ForClient before it goes to a client.
  c.AuthKey = file_server.Key;
  c.TransferKey = NewTransferKey();
  FillThumbprints(peers, c.ClientCertificateThumbprint, c.ClientCertificateSha256Thumbprint,
                  c.FileServerCertificateThumbprint, c.FileServerCertificateSha256Thumbprint);
  return c;
}

// Unlike MakePushContract, sets no token, file server name or registration key. The client learns
// the server's name from PullFilesResult instead.
FileServerPullContractRequest MakePullContract(std::string_view user, std::string_view server,
                                               std::string_view repository, std::string_view branch,
                                               uint64_t required_clid, std::vector<uint64_t> files,
                                               const TransferPeers& peers) {
  FileServerPullContractRequest c;
  c.Id = NewContractId();
  c.Username = std::string(user);
  c.ServerName = std::string(server);
  c.Repository = std::string(repository);
  c.Branch = std::string(branch);
  c.RequiredCLID = required_clid;
  c.TransferKey = NewTransferKey();
  c.Files = std::move(files);
  FillThumbprints(peers, c.ClientCertificateThumbprint, c.ClientCertificateSha256Thumbprint,
                  c.FileServerCertificateThumbprint, c.FileServerCertificateSha256Thumbprint);
  return c;
}

FTFile AttachmentFile(const std::string& key, int64_t size) {
  FTFile file;
  file.Filename = key;
  // The UID comes from the key as given, not from a RevisionStoragePath, so whoever looks the
  // attachment up must use the same key text.
  file.FUID = Utils::GenerateUID(key);
  file.Revision = 1;
  file.Size = size;
  return file;
}

// Works on its own copy, so the caller's contract keeps the key it still needs for the file
// server.
FileServerPushContractRequest ForClient(FileServerPushContractRequest contract) {
  contract.AuthKey.reset();
  return contract;
}

std::shared_ptr<RequestPullFilesResult> PullFilesResult(const FileServerPullContractRequest& c,
                                                        const FileServerConnection& file_server,
                                                        std::vector<uint64_t> retrieve) {
  auto r = std::make_shared<RequestPullFilesResult>(ResultCode::Ok, c.Id, std::move(retrieve),
                                                    file_server.Name);
  // Must be the contract's own key, not a new one: both ends of the transfer have to hold the same
  // key.
  r->TransferKey = c.TransferKey;
  r->ClientCertificateThumbprint = c.ClientCertificateThumbprint;
  r->ClientCertificateSha256Thumbprint = c.ClientCertificateSha256Thumbprint;
  r->FileServerCertificateThumbprint = c.FileServerCertificateThumbprint;
  r->FileServerCertificateSha256Thumbprint = c.FileServerCertificateSha256Thumbprint;
  return r;
}

bool IsFileServerLogin(const UserDatabase& users, std::string_view user) {
  // Users are found by the hash of their name, groups by the name itself. An unknown user or a
  // missing group gives false.
  const User* login = users.FindUserById(VorlenStringExtension::VorlenHashCode(user));
  const UserGroup* group = users.FindUserGroupByName(UserDatabase::kFileServersGroupName);
  return login != nullptr && group != nullptr &&
         std::find(login->GroupIds.begin(), login->GroupIds.end(), group->Id) !=
             login->GroupIds.end();
}

// Two waits are nested here. The worker arms the reply slot, sends, and waits up to `timeout` for
// DeliverReply to fill it; the caller waits for the worker to publish its outcome. The work item
// copies the name, connection and slot rather than referring to `file_server`, but holds `log` by
// reference, so the log must outlive the item.
ResultCode SendContract(FileServerConnection& file_server, std::shared_ptr<const Record> contract,
                        bool push, std::chrono::milliseconds timeout, const LogManager::AotLog& log,
                        bool* answered) {
  // Cleared before the first return, so that each early exit reports that no answer came.
  if (answered != nullptr) *answered = false;
  if (!file_server.Connection || file_server.Connection->Terminated() || !file_server.Worker) {
    return ResultCode::FileServerNotAvailable;
  }
  struct Outcome {
    Mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool answered = false;
    ResultCode code = ResultCode::FileServerNotAvailable;
  };
  // Shared, because the caller may give up and return while the worker still has to write its
  // outcome.
  auto outcome = std::make_shared<Outcome>();
  const std::string name = file_server.Name;
  auto connection = file_server.Connection;
  auto slot = file_server.Reply;
  auto work = [=, &log] {
    ResultCode code = ResultCode::FileServerNotAvailable;
    bool replied = false;
    try {
      {
        // Armed before the send: DeliverReply keeps a reply only while `awaiting` is set, so a
        // fast answer would be lost if this came afterwards. The reset drops what an earlier
        // exchange may have left.
        MutexLock lock(slot->mu);
        slot->reply.reset();
        slot->awaiting = true;
      }
      if (connection->SendCommand(*contract)) {
        MutexLock lock(slot->mu);
        slot->cv.wait_for(lock.native(), timeout, [&]() VSCM_REQUIRES(slot->mu) {
          return !slot->awaiting || connection->Terminated();
        });
        // No reply, or a record of another type, leaves the code at FileServerNotAvailable and
        // `replied` false.
        if (auto* result = dynamic_cast<VorlenResult*>(slot->reply.get())) {
          code = result->Code;
          replied = true;
        }
        // Disarms the slot after a timeout too, so that an answer arriving before the next
        // contract is armed is dropped and not taken for that one's.
        slot->awaiting = false;
        slot->reply.reset();
      } else {
        MutexLock lock(slot->mu);
        slot->awaiting = false;
      }
    } catch (const std::exception& e) {
      log.Error(std::string(push ? "Failed to register file transfer contract with file server '"
                                 : "Failed to register the file transfer contract with the file "
                                   "server '") +
                name + "'. Exception:" + e.what());
      code = ResultCode::FileServerNotAvailable;
    }
    // The code and the flag are written under the same lock as `done`, so a caller that sees
    // `done` also sees their final values.
    MutexLock lock(outcome->mu);
    outcome->code = code;
    outcome->answered = replied;
    outcome->done = true;
    outcome->cv.notify_all();
  };
  if (!file_server.Worker->AddTask(work)) return ResultCode::FileServerNotAvailable;
  // The worker may be held up by earlier items; the caller's wait stays bounded all the same.
  MutexLock lock(outcome->mu);
  // Allows more than the worker's own wait, to cover time spent in the queue: a `timeout` of 5000
  // ms gives the caller 5000 ms plus kDeliveryTimeout. Giving up does not cancel the item, which
  // may still send the contract later.
  if (!outcome->cv.wait_for(lock.native(), timeout + FileServerConnections::kDeliveryTimeout,
                            [&]() VSCM_REQUIRES(outcome->mu) { return outcome->done; })) {
    return ResultCode::FileServerNotAvailable;
  }
  if (answered != nullptr) *answered = outcome->answered;
  return outcome->code;
}

}  // namespace file_transfer_contracts

void SubmissionContracts::Register(const FileServerPushContractRequest& contract,
                                   std::set<uint64_t> locking) {
  MutexLock lock(mu_);
  // The multiset holds one entry per contract and file. If two contracts lock UID 7 it is stored
  // twice, and stays locked out until both are removed.
  for (uint64_t uid : locking) locked_out_.insert(uid);
  // Moves the set away, so it has to follow the loop that reads it.
  locked_by_contract_[contract.Id] = std::move(locking);
  contracts_[contract.Id] = contract;
}

bool SubmissionContracts::RemoveFTContractById(uint64_t id) {
  MutexLock lock(mu_);
  if (auto it = locked_by_contract_.find(id); it != locked_by_contract_.end()) {
    for (uint64_t uid : it->second) {
      // Erases a single entry through the iterator. Erasing by value would remove the entries of
      // other contracts as well and release a file they still transfer.
      if (auto l = locked_out_.find(uid); l != locked_out_.end()) locked_out_.erase(l);
    }
    locked_by_contract_.erase(it);
  }
  return contracts_.erase(id) != 0;
}

// Gathers the ids first and removes them afterwards, since erasing from contracts_ inside the loop
// would invalidate its iterator. A contract that another thread removes in between is not counted,
// and one registered after the gathering stays.
int SubmissionContracts::RemoveAllFTContractsFromUser(std::string_view user) {
  std::vector<uint64_t> ids;
  {
    MutexLock lock(mu_);
    for (const auto& [id, c] : contracts_) {
      // A contract without a user name compares as "", so an empty `user` matches those contracts.
      if (c.Username.value_or("") == user) ids.push_back(id);
    }
  }
  int removed = 0;
  for (uint64_t id : ids) removed += RemoveFTContractById(id) ? 1 : 0;
  return removed;
}

bool SubmissionContracts::IsLockedOut(uint64_t uid) const {
  MutexLock lock(mu_);
  return locked_out_.count(uid) != 0;
}

// Returns a copy, which stays valid after the contract is removed but does not follow later
// changes.
std::optional<FileServerPushContractRequest> SubmissionContracts::Find(uint64_t id) const {
  MutexLock lock(mu_);
  auto it = contracts_.find(id);
  if (it == contracts_.end()) return std::nullopt;
  return it->second;
}

size_t SubmissionContracts::size() const {
  MutexLock lock(mu_);
  return contracts_.size();
}

}  // namespace vscm
