// A central server for the fuzz targets that talk to one: started once per process on
// 127.0.0.1 port 0 over a small seeded storage, and a loopback identity provider for its
// identity-provider logins. The storage holds the password users "alice" (group "Admin") and
// "brian" (group "Staff", which may write "Proj"), the identity-provider user "carol" (also
// "Staff"), the repository "Proj" with its branch "main" holding two changelists, and one stash
// of brian's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/startup.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "fuzz/internal/fuzz_input.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/change_list.h"
#include "protocol/model/stash_change_list.h"
#include "server/branches/branch.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_paths.h"
#include "server/storage/server_state.h"
#include "tests/support/jwt_test_issuer.h"

namespace vscm::fuzzing {

class FuzzServer {
 public:
  struct SeedUser {
    const char* name;
    const char* password;  // null for the identity-provider user
    const char* group;
  };
  static constexpr SeedUser kUsers[] = {{"alice", "alice-secret", "Admin"},
                                        {"brian", "brian-secret", "Staff"},
                                        {"carol", nullptr, "Staff"}};
  static constexpr const char* kStashGuid = "5b0e2c8a-7d41-4f3e-9a6b-2c1d0e9f8a7b";

  // The process's server, started on first use; aborts when it cannot start. It is stopped at
  // exit before the registries it was started after are destroyed.
  static FuzzServer& Get() {
    static FuzzServer server;
    return server;
  }
  ~FuzzServer() { server_->Shutdown(/*wait=*/true); }

  FuzzServer() : top_(ProcessFolder("server-fuzz")) {
    RegisterProcessComponents();
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
    std::string error;
    if (!Utils::SetApplicationDataPathPathOverride((top_ / "appdata").string(), &error)) {
      std::abort();
    }
    (void)LogManager::Configure((top_ / "log/VorlenServer.log").string(), false);
    Start();
  }

  // Stops the server, puts the seeded storage back in place of whatever the inputs made of it
  // and starts a new server over it (on a new port, with a new certificate).
  void Restart() {
    server_->Shutdown(/*wait=*/true);
    server_.reset();
    {
      MutexLock lock(mu_);
      status_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(top_ / "storage", ec);
    Start();
  }

  VorlenServer& server() { return *server_; }
  int port() const { return server_->ListenerPort(); }
  testing::JwtTestIssuer& issuer() { return issuer_; }
  const std::filesystem::path& top() const { return top_; }

  // Sends the requests in order as "alice" (an administrator); true when each is answered Ok.
  bool SendAsAlice(std::initializer_list<const Record*> requests) {
    VorlenClient client;
    client.Initialize("fuzz", "127.0.0.1:" + std::to_string(port()));
    auto r = client.Login("alice", *Crypto::GenerateVorlenKey("alice-secret"), false, nullptr,
                          nullptr, {}, 0, server_->certificate()->Sha256Thumbprint(), nullptr);
    if (!r || r->Code != ResultCode::Ok || !client.Connection()) return false;
    for (const Record* request : requests) {
      auto sent = client.Connection()->SendRequest(*request, std::chrono::seconds(30));
      const auto* answer = sent.ok() ? dynamic_cast<const VorlenResult*>(sent->get()) : nullptr;
      if (!answer || answer->Code != ResultCode::Ok) return false;
    }
    return true;
  }

  // True when nothing but the storage, the data directory and the log is in the process's
  // folder: no request wrote beside the storage.
  bool NothingWrittenOutsideTheStorage() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(top_, ec)) {
      const std::string name = e.path().filename().string();
      if (name != "storage" && name != "appdata" && name != "log") return false;
    }
    return true;
  }

 private:
  static int32_t IdOf(std::string_view name) { return VorlenStringExtension::VorlenHashCode(name); }

  // Seeds the storage and starts a server over it; aborts when it cannot start.
  void Start() {
    Seed();
    server_ = std::make_unique<VorlenServer>();
    server_->add_OnStatusChanged([this](VorlenServerStatus s, const std::optional<std::string>&) {
      MutexLock lock(mu_);
      status_ = s;
      cv_.notify_all();
    });
    VorlenServer::InitParams params;
    params.ServerLocation = (top_ / "storage").string();
    params.DefaultFileServerLocation = (top_ / "storage/FS-DEFAULT").string();
    params.ServerPort = 0;
    params.DefaultFileServerPort = 0;
    server_->Initialize(std::move(params));
    MutexLock lock(mu_);
    cv_.wait_for(lock.native(), std::chrono::seconds(60), [&]() VSCM_REQUIRES(mu_) {
      return status_ == VorlenServerStatus::Running || status_ == VorlenServerStatus::Offline;
    });
    if (status_ != VorlenServerStatus::Running) std::abort();
    lock.Unlock();
    WarmUp();
  }

  // Statics are destroyed in the reverse order of their making, and the server is stopped when
  // this object is destroyed: whatever its threads use must exist before this object is done.
  // One sign-in, and the in-process file server's link, make every one of them.
  void WarmUp() {
    VorlenClient client;
    client.Initialize("fuzz", "127.0.0.1:" + std::to_string(port()));
    auto r = client.Login("alice", *Crypto::GenerateVorlenKey("alice-secret"), false, nullptr,
                          nullptr, {}, 0, server_->certificate()->Sha256Thumbprint(), nullptr);
    if (!r || r->Code != ResultCode::Ok) std::abort();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        MutexLock lock(server_->file_servers().mutex());
        auto link = server_->file_servers().GetFSConnectionByName("FS-DEFAULT");
        if (link && link->Connection && !link->Connection->Terminated()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::abort();
  }

  void Seed() {
    auto base = ServerPaths::BasePathFor((top_ / "storage").string(), "VORLEN");
    if (!base.ok()) std::abort();
    const ServerPaths paths = ServerPaths::ForBase(*base);
    ServerState state;
    if (!state.Open(paths, "VORLEN").ok()) std::abort();
    UserDatabase& db = state.store().user_database();
    for (const SeedUser& u : kUsers) {
      if (db.FindUserGroupByName(u.group) == nullptr) (void)db.CreateUserGroup(u.group);
      if (!db.CreateUser(u.name, u.name, u.password ? "Password" : "Sso", u.group, {u.group}, false,
                         std::nullopt, false)
               .IsOk()) {
        std::abort();
      }
      if (u.password) {
        state.store().SetUserKey(IdOf(u.name), *Crypto::GenerateVorlenKey(u.password));
      }
    }
    OIDCConfiguration oidc;
    oidc.Authority = issuer_.issuer();
    oidc.ClientId = testing::JwtTestIssuer::kClientId;
    {
      MutexLock lock(state.store().configuration_mutex());
      state.store().configuration().OIDC = oidc;
    }
    RepositoryRules repo;
    repo.Name = "Proj";
    repo.AccessPerGroup.insert_or_assign(IdOf("Staff"), AccessLevel::Write);
    state.store().rules().Repositories.insert_or_assign(IdOf("Proj"), repo);
    StashChangeList stash;
    stash.GUID = kStashGuid;
    stash.Id = 1500;
    stash.User = "brian";
    stash.Workspace = "brian-desk";
    stash.Description = "half done";
    if (!state.store().SaveConfiguration() || !state.store().SaveUserDatabase() ||
        !state.store().SaveUserKeys() || !state.store().SaveRules() ||
        !state.stashes().AddAndSaveStashItem(stash).ok()) {
      std::abort();
    }
    RepositoryDesc desc;
    desc.Name = "Proj";
    BranchDesc main;
    main.Name = "main";
    main.RepositoryName = "Proj";
    main.ParentBranchName = "root";
    desc.Branches.push_back(main);
    if (!Utils::SerializeAndSaveToFile(desc, paths.RepositoryDescription("Proj"), nullptr, true)
             .ok()) {
      std::abort();
    }
    SeedHistory(paths, main);
  }

  // Two changelists of "main", stored as the branch stores them.
  static void SeedHistory(const ServerPaths& paths, const BranchDesc& desc) {
    BranchServices services;
    services.RepositoriesFolder = paths.Repositories;
    services.NextFileOpId = [] { return int64_t{1}; };
    auto none = [] { return std::shared_ptr<const std::string>(); };
    services.UserDatabaseText = services.FileServerDatabaseText = services.RulesText = none;
    Branch branch;
    branch.Initialize(services, desc, nullptr);
    for (uint64_t id : {1001u, 1002u}) {
      ChangeList cl;
      cl.Id = id;
      cl.R = RepositoryStrings::Intern("Proj");
      cl.B = BranchStrings::Intern("main");
      cl.U = UserStrings::Intern("brian");
      cl.W = WorkspaceStrings::Intern("brian-desk");
      cl.D = id == 1001 ? "First #import" : "Second";
      ChangeList::Operation op;
      op.Op = OpStringConverter::Verb(id == 1001 ? "add" : "edit");
      op.F = "/src/a.txt";
      op.RUID = Utils::GenerateUID("/src/a.txt");
      op.R = static_cast<uint32_t>(id - 1000);
      op.FS = 5;
      cl.O = std::vector<ChangeList::Operation>{op};
      branch.AddChangeList(std::make_shared<ChangeList>(cl));
      if (!branch.SaveChangeList(cl, true)) std::abort();
    }
  }

  const std::filesystem::path top_;
  testing::JwtTestIssuer issuer_;
  std::unique_ptr<VorlenServer> server_;
  Mutex mu_;
  std::condition_variable cv_;
  std::optional<VorlenServerStatus> status_ VSCM_GUARDED_BY(mu_);  // the last reported
};

}  // namespace vscm::fuzzing
