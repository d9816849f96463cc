// TransferContracts: the file server's data plane. The central server registers push and pull
// contracts on the callback link; a client then opens its own TLS connection to the listener,
// names one contract in its first command, and moves files as raw blocks of at most 10 MiB.
// A data connection serves only the contract it authenticated with, and only when it presents
// the client certificate the contract names.
//
// Pushes: every block is checked against the contract before a byte is written, then handed to
// the contract's combiner on the contract's own worker, so one contract's blocks keep their
// order while different contracts run in parallel. Pulls: the stored files are split into
// blocks on the connection's thread. Contracts left idle for the idle time are dropped, and
// the server hears FileTransferCanceled for a push that never completed; a contract whose
// client is still connected (and sent something within ten idle times), or whose blocks are
// being stored, is never idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fileserver/storage/file_server_storage.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/files/file_stream_splitter.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/handler_lifetime.h"
#include "foundation/threading/mutex.h"
#include "foundation/threading/thread_worker.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

struct TransferContractsOptions {
  // A contract without a block or a pull request for longer than this, and without a client
  // connected to it, is dropped.
  std::chrono::milliseconds IdleTimeout{60000};
  // How far this file server's replication of a repository branch is, 0 to 1; null: 0.
  std::function<float(const std::string& repository, const std::string& branch)> WaitForFSProgress;
};

// What the file server tells the central server when a push contract ends.
struct TransferCompletionReport {
  std::optional<std::string> Repository;
  std::optional<std::string> Branch;
  uint64_t ContractId = 0;
  std::optional<std::string> StashGUID;
  ResultCode Code = ResultCode::Ok;
  std::optional<MD5sByUID> MD5s;
};

class TransferContracts {
 public:
  // Sends a report to the central server and gives the code it answered.
  using CompletionReporter = std::function<ResultCode(const TransferCompletionReport&)>;

  // Where one push contract stands in its stream of blocks.
  struct PushContractBlockValidationState {
    std::string RootPath;  // folder into which the contract's files are written
    int64_t NextBlockId = 0;
    int32_t FileIndex = 0;   // in FilesToTransfer, of the file being received
    int32_t PieceIndex = 1;  // piece number the next segment of that file must carry
    int32_t PieceCount = 0;  // fixed by the file's first piece; 0 = not yet fixed
    int64_t FileBytes = 0;   // bytes of that file received so far
  };

  // `storage` indexes what was received and resolves what is pulled; it and `logger` outlive
  // this object.
  TransferContracts(std::string base_path, FileServerStorage* storage,
                    const LogManager::AotLog* logger, CompletionReporter reporter,
                    TransferContractsOptions options = {});
  // Ends every contract without reports and waits for their threads. The listener that routes
  // data connections here must be stopped first.
  ~TransferContracts();
  TransferContracts(const TransferContracts&) = delete;
  TransferContracts& operator=(const TransferContracts&) = delete;

  // From the callback link.
  VorlenResult OnServerRegisterPushContract(const FileServerPushContractRequest& contract);
  VorlenResult OnServerRegisterPullContract(const FileServerPullContractRequest& contract);

  // The listener's decision on a data connection's first command; routes an accepted
  // connection's frames to its contract.
  bool AuthenticateConnection(TcpConnection& connection);

  // Drops the contracts idle for longer than the idle time; the file server's worker runs it
  // once per cycle.
  void ExpireIdleContracts();

  // Ends a push contract: its combiner is cancelled (a half-written file is left as it was) and,
  // with `notify`, the server hears FileTransferCanceled.
  void RemovePushContractById(uint64_t id, bool notify);

  size_t PushContractCount() const;
  size_t PullContractCount() const;

  // Checks one block against the contract and, when it fits, moves `state` past it; a refused
  // block leaves `state` as it was. `base_path` is the file server's storage root.
  static bool ValidateAndAdvancePushContractBlock(const FileServerPushContractRequest& contract,
                                                  PushContractBlockValidationState& state,
                                                  const PushFileTransferBlockRequest& request,
                                                  size_t raw_size, const std::string& base_path);
  // The name under which a segment's file is written below the contract's folder, as a path
  // relative to that folder.
  static std::string StoredName(const FileServerPushContractRequest& contract,
                                const FileStreamBlock::Segment& segment);

 private:
  struct DataConnection;
  struct PushContract;
  struct PullContract;

  void OnReceiveRawData(const std::shared_ptr<DataConnection>& data, TcpConnection& connection,
                        Bytes frame);
  void OnReceiveCommand(const std::shared_ptr<DataConnection>& data, TcpConnection& connection,
                        std::unique_ptr<Record> command);
  InitiatePushResult OnInitiatePush(const DataConnection& data, TcpConnection& connection,
                                    uint64_t contract_id);
  // Without `answer` the block was answered already and the job only ends the contract.
  void RunBlockJob(std::weak_ptr<TcpConnection> connection, std::string user,
                   PushFileTransferBlockRequest request, std::optional<Bytes> raw, bool answer);
  PushFileTransferBlockResponse OnPushFileTransferBlock(const std::string& user,
                                                        const PushFileTransferBlockRequest& request,
                                                        std::optional<Bytes> raw);
  // Sends the pull reply, and the block's bytes after an Ok one.
  void OnPullFileBlock(TcpConnection& connection, const PullFileTransferBlockRequest& request);
  void Report(const TransferCompletionReport& report, ResultCode* answered);
  std::shared_ptr<FileStreamCombiner> GetFSCombinerByContractId(uint64_t id);
  void RemoveFSCombinerByContractId(uint64_t id);
  // Marks a push contract active now, `busy_change` (+1, -1 or 0) counting its running jobs.
  void TouchPushContract(uint64_t id, int busy_change);
  // Stops workers of ended contracts, from a thread that is none of theirs.
  void StopRetiredWorkers();

  // Shared with the data connections' handlers, which a connection may still call after this
  // object is gone.
  const std::shared_ptr<HandlerLifetime> lifetime_ = std::make_shared<HandlerLifetime>();

  const std::string base_path_;
  FileServerStorage* const storage_;
  const LogManager::AotLog* const log_;
  const CompletionReporter reporter_;
  const TransferContractsOptions options_;

  mutable Mutex push_mu_;
  std::map<uint64_t, PushContract> push_ VSCM_GUARDED_BY(push_mu_);
  Mutex combiner_mu_;
  std::map<uint64_t, std::shared_ptr<FileStreamCombiner>> combiners_ VSCM_GUARDED_BY(combiner_mu_);
  mutable Mutex pull_mu_;
  std::map<uint64_t, std::shared_ptr<PullContract>> pull_ VSCM_GUARDED_BY(pull_mu_);
  Mutex retired_mu_;
  std::vector<std::shared_ptr<ThreadWorker>> retired_ VSCM_GUARDED_BY(retired_mu_);
  std::mutex report_mu_;  // one report at a time
};

}  // namespace vscm
