// File-transfer contracts as the central server makes them: fresh ids, tokens and keys, the
// stored-file UIDs a file server files content under, the members filled for push and pull
// contracts, and the send of a contract through the file server's own worker with a bounded
// wait for its answer. Also the per-branch table of submission contracts and the files they
// lock out while they are uploaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/user_database.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "server/fileservers/file_server_connections.h"

namespace vscm {

namespace file_transfer_contracts {

inline constexpr std::chrono::milliseconds kPushAnswerTimeout{5000};
inline constexpr std::chrono::milliseconds kPullAnswerTimeout{20000};

// A contract id from the system's secure random source: positive and never 0, so ids cannot be
// guessed from one another.
uint64_t NewContractId();
// A random 31-bit token other than 0.
int64_t NewContractToken();
// A fresh transfer key: derived from the Base64 of 16 random bytes.
VorlenKey NewTransferKey();

// The stored path of a file revision, lower-cased:
// <server>/repos/<repository>/<branch><file path>,<revision>; the path begins with "/".
std::string RevisionStoragePath(std::string_view server, std::string_view repository,
                                std::string_view branch, std::string_view file_path,
                                uint32_t revision);
uint64_t RevisionUid(std::string_view server, std::string_view repository, std::string_view branch,
                     std::string_view file_path, uint32_t revision);

// The certificates of both ends of a transfer, as they were presented to the server.
struct TransferPeers {
  const Certificate* Client = nullptr;
  const Certificate* FileServer = nullptr;
};

// The server-made members of a push contract: a new id, token and transfer key, the receiving
// file server's name and key, and the thumbprints of both certificates. The caller adds the
// purpose, the changelist and the files.
FileServerPushContractRequest MakePushContract(std::string_view user, std::string_view server,
                                               std::string_view repository, std::string_view branch,
                                               const FileServerConnection& file_server,
                                               const TransferPeers& peers);
// The same for a pull contract of `files` (stored-file UIDs in the order the client receives
// them).
FileServerPullContractRequest MakePullContract(std::string_view user, std::string_view server,
                                               std::string_view repository, std::string_view branch,
                                               uint64_t required_clid, std::vector<uint64_t> files,
                                               const TransferPeers& peers);

// The one file of an attachment upload: the key names it, revision 1.
FTFile AttachmentFile(const std::string& key, int64_t size);

// A push contract as the client receives it: without the file server's registration key,
// which stays between the server and the file server.
FileServerPushContractRequest ForClient(FileServerPushContractRequest contract);

// The client's answer to an accepted pull contract: its id, the files it delivers
// (`retrieve`, in order), the file server's name, the transfer key and the thumbprints (the
// file server's registration key stays out).
std::shared_ptr<RequestPullFilesResult> PullFilesResult(const FileServerPullContractRequest& c,
                                                        const FileServerConnection& file_server,
                                                        std::vector<uint64_t> retrieve);

// Whether `user` is the login of a file server (a member of "FileServers"): only those report
// the end of a transfer.
bool IsFileServerLogin(const UserDatabase& users, std::string_view user);

// Sends a contract to the file server on its worker and waits for the answer at most
// `timeout` (kPushAnswerTimeout or kPullAnswerTimeout). The answer's code when one came;
// FileServerNotAvailable when the connection is closed, the worker refused the work, the send
// failed or no answer came in time. `push` picks the failure line. `answered` (may be null)
// tells whether the file server answered, since its own refusal may carry that code too.
ResultCode SendContract(FileServerConnection& file_server, std::shared_ptr<const Record> contract,
                        bool push, std::chrono::milliseconds timeout, const LogManager::AotLog& log,
                        bool* answered = nullptr);

}  // namespace file_transfer_contracts

// The submission contracts of one branch and the files they lock out. A file is locked out
// while a stored contract transfers it.
class SubmissionContracts {
 public:
  // Stores an accepted contract; `locking` lists the UIDs it locks out (its files that are not
  // "lock" operations).
  void Register(const FileServerPushContractRequest& contract, std::set<uint64_t> locking);
  // Drops the contract and releases the files it locked out; false when none had that id.
  bool RemoveFTContractById(uint64_t id);
  // Drops every contract of `user` (ordinal); how many.
  int RemoveAllFTContractsFromUser(std::string_view user);

  bool IsLockedOut(uint64_t uid) const;
  std::optional<FileServerPushContractRequest> Find(uint64_t id) const;
  size_t size() const;

 private:
  mutable Mutex mu_;
  std::map<uint64_t, FileServerPushContractRequest> contracts_ VSCM_GUARDED_BY(mu_);
  std::map<uint64_t, std::set<uint64_t>> locked_by_contract_ VSCM_GUARDED_BY(mu_);
  std::multiset<uint64_t> locked_out_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
