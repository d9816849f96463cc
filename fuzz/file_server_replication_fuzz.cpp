// Untrusted replication answers, as a replicating secondary file server applies them: "FS-TWO",
// a real file server signed in to the central server of fuzz/internal/fuzz_server.h as the
// secondary of "Proj", is told that new revisions are available and runs a replication pass in
// which the central server's two answers and the source's pull answers come from the input (a
// hostile or impersonated server and source). The input is split at NUL bytes: the page of
// changelists (a RequestChangeListsResult), the pull contract (a RequestPullFilesResult naming
// the source, "FS-SRC" being the scripted one; without a thumbprint it gets the source's), then
// the block answers as fuzz/internal/scripted_pull_source.h reads them. Nothing may crash or
// hang; the pass ends; nothing is written beside the secondary's storage (a file and a folder
// planted there stay whole); the central server is asked for a pull contract at most once after
// it refused one, and the source once per answer it gave.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/certificate.h"
#include "foundation/json/json_text.h"
#include "fuzz/internal/fuzz_input.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/scripted_pull_source.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/pull_records.h"

namespace {

namespace fs = std::filesystem;
using namespace vscm::fuzzing;

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "file_server_replication_fuzz: %s\n", what.c_str());
  std::abort();
}

// The central server's two replication answers for one input: each is given once, after which
// the page is empty and the pull contract refused.
class ScriptedReplication {
 public:
  void Set(vscm::RequestChangeListsResult page,
           std::shared_ptr<vscm::RequestPullFilesResult> pull) {
    std::lock_guard lock(mu_);
    page_ = std::move(page);
    pull_ = std::move(pull);
    pull_requests_ = 0;
    passes_ = 0;
  }

  vscm::ReplicationRequests Requests() {
    vscm::ReplicationRequests r;
    r.RequestChangeLists = [this](const std::string&, const std::string&, uint64_t) {
      std::lock_guard lock(mu_);
      if (!page_)
        return std::make_shared<vscm::RequestChangeListsResult>(vscm::ResultCode::Ok,
                                                                std::vector<vscm::ChangeList>{}, 0);
      auto page = std::make_shared<vscm::RequestChangeListsResult>(std::move(*page_));
      page_.reset();
      return page;
    };
    r.RequestPullFiles = [this](const std::string&, const std::string&,
                                const std::optional<std::string>&, const vscm::RevisionsByUID&) {
      std::lock_guard lock(mu_);
      ++pull_requests_;
      if (!pull_) return std::make_shared<vscm::RequestPullFilesResult>(vscm::ResultCode::Failed);
      return std::exchange(pull_, nullptr);
    };
    return r;
  }

  // A pass that asked for this input's page has ended.
  void PassEnded() {
    std::lock_guard lock(mu_);
    if (!page_) ++passes_;
    cv_.notify_all();
  }
  bool WaitForPass() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(9), [&] { return passes_ > 0; });
  }
  int pull_requests() {
    std::lock_guard lock(mu_);
    return pull_requests_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<vscm::RequestChangeListsResult> page_;
  std::shared_ptr<vscm::RequestPullFilesResult> pull_;
  int pull_requests_ = 0;
  int passes_ = 0;
};

// The process's secondary, its source and its folder; made once.
struct Replica {
  fs::path top;  // the secondary's storage is "fs2" below it; the canaries lie beside it
  ScriptedFileServer source;
  ScriptedReplication central;
  std::unique_ptr<vscm::VorlenFileServer> node;

  Replica() : top(ProcessFolder("file-server-replication")) {
    FuzzServer& server = FuzzServer::Get();
    std::error_code ec;
    fs::remove_all(top, ec);
    PlantCanaries(top);
    vscm::FileServerInfo two;
    two.Name = "FS-TWO";
    two.Endpoints = {"127.0.0.1:9"};
    vscm::FileServerInfo src;
    src.Name = "FS-SRC";
    src.Endpoints = {"127.0.0.1:" + std::to_string(source.port())};
    const vscm::CreateFSInfoRequest create_two(two, "fs-two-Secret-1");
    const vscm::CreateFSInfoRequest create_src(src, "fs-src-Secret-1");
    const vscm::SetFSAccessToRepositoryRequest grant("FS-TWO", "Proj",
                                                     vscm::FileServerAccess::Secondary);
    if (!server.SendAsAlice({&create_two, &create_src, &grant})) Fail("preparing the server");

    vscm::VorlenFileServerOptions options;
    options.CycleInterval = std::chrono::milliseconds(20);
    options.SourceCatchUpLimit = std::chrono::milliseconds(200);
    options.Replication = central.Requests();
    node = std::make_unique<vscm::VorlenFileServer>(std::move(options));
    node->add_OnSyncStatusChanged([this](const std::string& text) {
      if (text == "Up-to-date") central.PassEnded();
    });
    vscm::VorlenFileServerParams params;
    params.Name = "FS-TWO";
    params.Password = "fs-two-Secret-1";
    params.OwnEndPoint = "127.0.0.1:0";
    params.ServerEndPoint = "127.0.0.1:" + std::to_string(server.port());
    params.ServerSha256Thumbprint = server.server().certificate()->Sha256Thumbprint();
    params.Location = (top / "fs2").string();
    params.OwnCertificate = std::make_shared<const vscm::Certificate>(
        vscm::Certificate::CreateSelfSigned("FS-TWO").value());
    if (!node->Initialize(std::move(params))) Fail("the secondary did not start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (node->ConnectionStatus() != vscm::VorlenFileServer::FSConnectionStatus::Connected) {
      if (std::chrono::steady_clock::now() > deadline) Fail("the secondary never signed in");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Replica() { node->Shutdown(); }

  // Nothing but the storage and the two canaries beside it.
  bool NothingBesideTheStorage() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(top, ec)) {
      const std::string name = e.path().filename().string();
      if (name != "fs2" && name != "canary.txt" && name != "keep") return false;
    }
    size_t in_keep = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(top / "keep", ec)) ++in_keep;
    return in_keep == 1;
  }
};

// The secondary is made on first use, after the server, and so stopped before it.
Replica& GetReplica() {
  static Replica replica;
  return replica;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)GetReplica();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Replica& r = GetReplica();
  const auto parts =
      SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size), kMaxAnswers + 2);
  auto page = vscm::Utils::DeserializeJson<vscm::RequestChangeListsResult>(parts[0]);
  if (!page.ok() || !page->has_value()) return 0;
  std::shared_ptr<vscm::RequestPullFilesResult> pull;
  if (parts.size() > 1) {
    auto read = vscm::Utils::DeserializeJson<vscm::RequestPullFilesResult>(parts[1]);
    if (read.ok() && read->has_value()) {
      pull = std::make_shared<vscm::RequestPullFilesResult>(std::move(**read));
      if (!pull->FileServerCertificateSha256Thumbprint) {
        pull->FileServerCertificateSha256Thumbprint = r.source.Sha256Thumbprint();
      }
    }
  }
  std::deque<Answer> script = ReadScript(parts, 2);
  // The secondary waits for a raw frame as long as a reply: every answer comes with one.
  for (Answer& answer : script) answer.raw = answer.raw.value_or(0);
  const size_t scripted = script.size();
  r.source.SetScript(std::move(script));
  r.central.Set(std::move(**page), std::move(pull));

  vscm::FileServerEvent event;
  event.EventName = std::string(vscm::file_server_events::kNewRevisionsAvailable);
  r.node->OnServerRaiseEvent(event);
  if (!r.central.WaitForPass()) Fail("the replication pass did not end");

  if (r.central.pull_requests() > 2) Fail("a pull contract was asked for again after a refusal");
  if (r.source.requests() > static_cast<int>(scripted) + 1) {
    Fail("the source was asked again after it had refused");
  }
  if (!CanariesWhole(r.top) || !r.NothingBesideTheStorage()) {
    Fail("the replication wrote beside the secondary's storage");
  }
  if (!FuzzServer::Get().NothingWrittenOutsideTheStorage()) {
    Fail("something was written beside the server's storage");
  }
  return 0;
}
