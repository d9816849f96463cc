// Answers a replicating file server's two central-server requests in the server's place: pages
// of the changelists given to it, and pull contracts registered on a real source data plane as
// the server would register them. What happens is kept as a list of lines (requests made, sync
// texts reported), in order. Used by the replication tests and their child process.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileserver/node/vorlen_file_server.h"
#include "fileserver/transfer/transfer_contracts.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/uid.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/mutex.h"

namespace vscm::testing_util {

// The stored name of a revision of branch "main" relative to a file server's base path.
inline std::string RevisionPath(const std::string& repository, const std::string& path,
                                uint32_t revision) {
  return Utils::ToLowerInvariant("vorlen/repos/" + repository + "/main" + path + "," +
                                 std::to_string(revision));
}

inline ChangeList::Operation Operation(std::string_view verb, const std::string& path,
                                       uint32_t revision, int64_t size = 0) {
  ChangeList::Operation op;
  op.Op = OpStringConverter::Verb(verb);
  op.F = path;
  op.R = revision;
  op.FS = size;
  return op;
}

class ReplicationStandIn {
 public:
  // `source` serves the pulls under `source_name`, presenting the certificate of
  // `source_thumbprint`; the contracts name `replica_certificate`. Both outlive this object.
  ReplicationStandIn(TransferContracts* source, std::string source_name,
                     std::string source_thumbprint,
                     std::shared_ptr<const Certificate> replica_certificate)
      : source_(source),
        source_name_(std::move(source_name)),
        source_thumbprint_(std::move(source_thumbprint)),
        replica_certificate_(std::move(replica_certificate)) {}

  // Gets every line as it is recorded; set before the replica starts.
  std::function<void(const std::string&)> OnLine;
  // The pull answers name another certificate than the source's.
  std::atomic<bool> WrongThumbprint{false};

  void Submit(const std::string& repository, uint64_t id, std::vector<ChangeList::Operation> ops) {
    ChangeList cl;
    cl.Id = id;
    cl.O = std::move(ops);
    MutexLock lock(mu_);
    changelists_[repository].push_back(std::move(cl));
  }

  ReplicationRequests Requests() {
    ReplicationRequests r;
    r.RequestChangeLists = [this](const std::string& repository, const std::string&,
                                  uint64_t start) { return ChangeLists(repository, start); };
    r.RequestPullFiles = [this](const std::string& repository, const std::string& branch,
                                const std::optional<std::string>& source,
                                const RevisionsByUID& files) {
      return PullFiles(repository, branch, source, files);
    };
    return r;
  }

  void Record(const std::string& line) {
    MutexLock lock(mu_);
    lines_.push_back(line);
    if (OnLine) OnLine(line);
  }
  std::vector<std::string> Lines() {
    MutexLock lock(mu_);
    return lines_;
  }
  size_t CountLines(std::string_view prefix) {
    const auto lines = Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const auto& l) { return l.starts_with(prefix); }));
  }
  // Files asked for in pull requests so far.
  int PulledFiles() {
    MutexLock lock(mu_);
    return pulled_files_;
  }

 private:
  std::shared_ptr<RequestChangeListsResult> ChangeLists(const std::string& repository,
                                                        uint64_t start) {
    Record("changelists " + repository + " " + std::to_string(start));
    MutexLock lock(mu_);
    std::vector<ChangeList> page;
    uint64_t highest = 0;
    for (const ChangeList& cl : changelists_[repository]) {
      highest = std::max(highest, cl.Id);
      if (cl.Id > start && page.size() < RequestChangeListsRequest::kMaxChangeListsPerAnswer) {
        page.push_back(cl);
      }
    }
    return std::make_shared<RequestChangeListsResult>(ResultCode::Ok, page,
                                                      static_cast<int32_t>(highest));
  }

  std::shared_ptr<RequestPullFilesResult> PullFiles(const std::string& repository,
                                                    const std::string& branch,
                                                    const std::optional<std::string>& source,
                                                    const RevisionsByUID& files) {
    Record("pull " + repository + " " + std::to_string(files.size()));
    MutexLock lock(mu_);
    pulled_files_ += static_cast<int>(files.size());
    if (source != source_name_) {
      return std::make_shared<RequestPullFilesResult>(ResultCode::FileServerNotAvailable);
    }
    FileServerPullContractRequest contract;
    contract.Id = next_contract_++;
    contract.Username = "replica";
    contract.ServerName = "VORLEN";
    contract.Repository = repository;
    contract.Branch = branch;
    contract.ClientCertificateSha256Thumbprint = replica_certificate_->Sha256Thumbprint();
    std::vector<uint64_t> ruids;
    for (const auto& [ruid, revision] : files) {
      for (const ChangeList& cl : changelists_[repository]) {
        for (const auto& op : *cl.O) {
          if (Utils::GenerateUID(*op.F) != ruid || op.R != revision) continue;
          contract.Files->push_back(Utils::GenerateUID(RevisionPath(repository, *op.F, op.R)));
          contract.RequiredCLID = std::max(contract.RequiredCLID, cl.Id);
        }
      }
      ruids.push_back(ruid);
    }
    if (source_->OnServerRegisterPullContract(contract).Code != ResultCode::Ok) {
      return std::make_shared<RequestPullFilesResult>(ResultCode::FileServerNotAvailable);
    }
    auto result =
        std::make_shared<RequestPullFilesResult>(ResultCode::Ok, contract.Id, ruids, *source);
    result->FileServerCertificateSha256Thumbprint =
        WrongThumbprint ? std::string(64, 'A') : source_thumbprint_;
    return result;
  }

  TransferContracts* const source_;
  const std::string source_name_;
  const std::string source_thumbprint_;
  const std::shared_ptr<const Certificate> replica_certificate_;

  Mutex mu_;
  std::map<std::string, std::vector<ChangeList>> changelists_ VSCM_GUARDED_BY(mu_);
  std::vector<std::string> lines_ VSCM_GUARDED_BY(mu_);
  int pulled_files_ VSCM_GUARDED_BY(mu_) = 0;
  uint64_t next_contract_ VSCM_GUARDED_BY(mu_) = 500;
};

}  // namespace vscm::testing_util
