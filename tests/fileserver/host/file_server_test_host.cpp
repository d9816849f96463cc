// A child process for the file-server tests, in one of three roles:
//   server <location> <port> <certificate.pfx>
//       runs the central server "VORLEN" (with its own FS-DEFAULT) on that port with that
//       certificate, prints "RUNNING <port> <thumbprint>" once it serves, then waits to be killed;
//   fileserver <name> <password> <server host:port> <thumbprint> <location> <retry ms>
//       runs a file server that prints "STATUS <status>" at every status change, until killed;
//   save-loop <location>
//       rewrites the fs.json of file server "FS-CRASH" with a growing status, printing
//       "SAVED <n>" after each save, until killed;
//   replica <server host:port> <thumbprint> <location> <source clid>
//       runs the secondary file server "FS-TWO" of repository "Repo1" under <location>/fs2,
//       replicating from a source data plane "FS-SRC" of this process (<location>/source) that
//       holds the repository up to <source clid>; the central server's replication answers come
//       from a stand-in that prints every request and sync text as "LINE <text>", until killed.
// Exit codes: 2 wrong arguments, 3 the role could not start.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/startup.h"
#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/net/machine_name.h"
#include "foundation/net/tcp_connection_listener.h"
#include "foundation/text/log_manager.h"
#include "server/startup/vorlen_server.h"
#include "tests/fileserver/replication/replication_test_util.h"
#include "tests/server/crash/host_output.h"

namespace {

using namespace vscm;
using testing_util::WriteLine;

[[noreturn]] void WaitToBeKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int RunServer(const std::string& location, int port, const std::string& pfx) {
  (void)LogManager::Configure(location + "/server-host.log", /*console_echo=*/false);
  CertificateReference ref;
  ref.CertificateSource = CertificateReference::Source::File;
  ref.CertificateFileLocation = pfx;
  ref.CertificateFilePassword = "pw";
  auto key = Crypto::GenerateVorlenKey(Utils::GetMachineName());
  VorlenServer::InitParams params;
  params.ServerName = "VORLEN";
  params.ServerLocation = location;
  params.DefaultFileServerLocation = location + "/FS-DEFAULT";
  params.ServerPort = port;
  params.DefaultFileServerPort = 0;
  params.ServerCertificate = Crypto::EncryptObject(ref, *key, /*compress=*/true);
  VorlenServer server;
  server.add_OnStatusChanged([&](VorlenServerStatus status, const std::optional<std::string>&) {
    if (status == VorlenServerStatus::Running) {
      WriteLine("RUNNING " + std::to_string(server.ListenerPort()) + " " +
                server.certificate()->Sha256Thumbprint());
    } else if (status == VorlenServerStatus::Offline) {
      WriteLine("OFFLINE");
    }
  });
  server.Initialize(std::move(params));
  WaitToBeKilled();
}

int RunFileServer(char** argv) {
  const std::string location = argv[6];
  (void)LogManager::Configure(location + "/fs-host.log", /*console_echo=*/false);
  VorlenFileServerOptions options;
  options.RetryInterval = std::chrono::milliseconds(std::stoi(argv[7]));
  VorlenFileServer node(options);
  node.add_OnStatusChanged([](VorlenFileServer::FSConnectionStatus status) {
    WriteLine("STATUS " + std::string(ToString(status)));
  });
  VorlenFileServerParams params;
  params.Name = argv[2];
  params.Password = argv[3];
  params.OwnEndPoint = "localhost:0";
  params.ServerEndPoint = argv[4];
  params.ServerSha256Thumbprint = std::string(argv[5]);
  params.Location = location;
  if (!node.Initialize(std::move(params))) return 3;
  WaitToBeKilled();
}

int RunSaveLoop(const std::string& location) {
  FileServerStorage storage(FileServerStorage::BasePathFor(location, "FS-CRASH"), "FS-CRASH");
  storage.Open(nullptr);
  for (int n = 0;; ++n) {
    {
      MutexLock lock(storage.status_mutex());
      FileServerStatus::ServerStatus server;
      server.Name = "VORLEN-" + std::to_string(n);
      // Growing content makes every save rewrite more than the last.
      for (int i = 0; i < 10; ++i) {
        FileServerStatus::ServerStatus::RepositoryStatus repo;
        repo.Name = "repository-" + std::to_string(i);
        server.Repositories.insert_or_assign(*repo.Name, repo);
      }
      const std::string name = *server.Name;
      storage.status().Servers.insert_or_assign(name, std::move(server));
      if (!storage.SaveFileServerStatus()) return 3;
    }
    WriteLine("SAVED " + std::to_string(n));
  }
}

// The replica's scenario: changelist 1001 adds two files, 1002 a third.
struct ReplicaFile {
  const char* path;
  int64_t size;
  uint64_t changelist;
};
constexpr ReplicaFile kReplicaFiles[] = {
    {"/a.bin", 3 << 20, 1001}, {"/b.bin", 2 << 20, 1001}, {"/c.bin", 1 << 20, 1002}};

void WriteSourceFile(const std::string& full, int64_t size, uint32_t seed) {
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  uint32_t x = seed * 2654435761u + 1;
  for (int64_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out.put(static_cast<char>(x >> 24));
  }
}

int RunReplica(char** argv) {
  const std::string location = argv[4];
  (void)LogManager::Configure(location + "/replica-host.log", /*console_echo=*/false);
  const std::string source_base = FileServerStorage::BasePathFor(location + "/source", "FS-SRC");
  std::vector<ChangeList::Operation> ops[2];
  for (uint32_t i = 0; i < std::size(kReplicaFiles); ++i) {
    const ReplicaFile& f = kReplicaFiles[i];
    const std::string stored = testing_util::RevisionPath("Repo1", f.path, 1);
    if (!std::filesystem::exists(source_base + stored)) {
      WriteSourceFile(source_base + stored, f.size, i + 1);
    }
    ops[f.changelist - 1001].push_back(testing_util::Operation("add", f.path, 1, f.size));
  }
  FileServerStorage source_storage(source_base, "FS-SRC");
  source_storage.Open(nullptr);
  {
    MutexLock lock(source_storage.status_mutex());
    auto& repo = source_storage.status().Servers["VORLEN"].Repositories["Repo1"];
    repo.Access = FileServerAccess::Secondary;
    repo.Branches["main"].CLID = std::stoull(argv[5]);
  }
  TransferContracts source(source_base, &source_storage, &LogManager::GetLogger("[FS][FS-SRC]"),
                           [](const TransferCompletionReport&) { return ResultCode::Ok; });
  auto source_certificate =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-SRC").value());
  TcpConnectionListener listener("[FS][FS-SRC]", 0, source_certificate);
  listener.AuthenticateConnection = [&](TcpConnection& c) {
    return source.AuthenticateConnection(c);
  };
  listener.OnConnectionLost = [](TcpConnection&) {};
  if (!listener.Start()) return 3;

  // The replica reaches the source where it listens in this run.
  const std::string replica_location = location + "/fs2";
  {
    FileServerStorage replica(FileServerStorage::BasePathFor(replica_location, "FS-TWO"), "FS-TWO");
    replica.Open(nullptr);
    auto bindings = replica.GetCurrentFSBindings();
    bindings.insert_or_assign("FS-SRC", "127.0.0.1:" + std::to_string(listener.LocalPort()));
    replica.UpdateFSBindings(std::move(bindings));
  }
  auto replica_certificate =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-TWO").value());
  testing_util::ReplicationStandIn stand_in(
      &source, "FS-SRC", source_certificate->Sha256Thumbprint(), replica_certificate);
  stand_in.OnLine = [](const std::string& line) { WriteLine("LINE " + line); };
  stand_in.Submit("Repo1", 1001, ops[0]);
  stand_in.Submit("Repo1", 1002, ops[1]);

  VorlenFileServerOptions options;
  options.CycleInterval = std::chrono::milliseconds(100);
  options.Replication = stand_in.Requests();
  VorlenFileServer node(options);
  node.add_OnSyncStatusChanged([&](const std::string& text) { stand_in.Record(text); });
  VorlenFileServerParams params;
  params.Name = "FS-TWO";
  params.Password = "pw2";
  params.OwnEndPoint = "localhost:0";
  params.ServerEndPoint = argv[2];
  params.ServerSha256Thumbprint = std::string(argv[3]);
  params.Location = replica_location;
  params.OwnCertificate = replica_certificate;
  if (!node.Initialize(std::move(params))) return 3;
  WaitToBeKilled();
}

}  // namespace

int main(int argc, char** argv) {
  RegisterProcessComponents();
  if (argc < 2) return 2;
  const std::string role = argv[1];
  if (role == "server" && argc == 5) return RunServer(argv[2], std::stoi(argv[3]), argv[4]);
  if (role == "fileserver" && argc == 8) return RunFileServer(argv);
  if (role == "save-loop" && argc == 3) return RunSaveLoop(argv[2]);
  if (role == "replica" && argc == 6) return RunReplica(argv);
  return 2;
}
