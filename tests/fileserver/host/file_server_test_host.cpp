// A child process for the file-server tests, in one of three roles:
//   server <location> <port> <certificate.pfx>
//       runs the central server "VORLEN" (with its own FS-DEFAULT) on that port with that
//       certificate, prints "RUNNING <port> <thumbprint>" once it serves, then waits to be killed;
//   fileserver <name> <password> <server host:port> <thumbprint> <location> <retry ms>
//       runs a file server that prints "STATUS <status>" at every status change, until killed;
//   save-loop <location>
//       rewrites the fs.json of file server "FS-CRASH" with a growing status, printing
//       "SAVED <n>" after each save, until killed.
// Exit codes: 2 wrong arguments, 3 the role could not start.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/startup.h"
#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/net/machine_name.h"
#include "foundation/text/log_manager.h"
#include "server/startup/vorlen_server.h"

namespace {

using namespace vscm;

void WriteLine(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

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
      auto lock = storage.LockStatus();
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

}  // namespace

int main(int argc, char** argv) {
  RegisterProcessComponents();
  if (argc < 2) return 2;
  const std::string role = argv[1];
  if (role == "server" && argc == 5) return RunServer(argv[2], std::stoi(argv[3]), argv[4]);
  if (role == "fileserver" && argc == 8) return RunFileServer(argv);
  if (role == "save-loop" && argc == 3) return RunSaveLoop(argv[2]);
  return 2;
}
