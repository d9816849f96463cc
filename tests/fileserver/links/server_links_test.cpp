// A file server's links to a real central server on loopback: registration of the in-process
// FS-DEFAULT and of a file server in another process, the file-server database mirrored into
// fs.json, events from the server, reconnection after the server was killed with SIGKILL, the
// retry loop against an incompatible server, and the order of the server's shutdown.
#include <gtest/gtest.h>

#include <atomic>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/unicode_text.h"
#include "protocol/model/change_list.h"
#include "server/startup/vorlen_server.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using namespace testing_util;
using S = VorlenFileServer::FSConnectionStatus;

// Looks in the list of names as it is at the moment of the call and compares case-sensitively;
// links come and go in the background, so tests poll this through Eventually.
bool HasLink(VorlenServer& server, const std::string& name) {
  auto names = server.file_servers().Names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A retry every 300 ms lets several reconnection attempts fit well within the minute that
// Eventually allows.
VorlenFileServerOptions QuickRetry() {
  VorlenFileServerOptions o;
  o.RetryInterval = std::chrono::milliseconds(300);
  return o;
}

TEST(FileServerLinksTest, DefaultAndSeparateProcessFileServersRegisterAndMirrorTheDatabase) {
  TempDir dir;
  // Repository S is bound to FS-TWO alone, so FS-DEFAULT must end up without access to it. FS-TWO
  // has two endpoints so that the test can tell which one is mirrored.
  SeedFileServers(dir.path(),
                  {{"FS-DEFAULT", "unused", false, {"127.0.0.1:9"}},
                   {"FS-TWO", "pw2", false, {"127.0.0.1:7001", "127.0.0.1:7002"}}},
                  {},
                  {{"R", "FS-DEFAULT", FileServerAccess::Primary},
                   {"R", "FS-TWO", FileServerAccess::Secondary},
                   {"S", "FS-TWO", FileServerAccess::Backup}});
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  VorlenFileServer& fs_default = DefaultNode(*s.Server);
  // A running server does not imply a connected FS-DEFAULT: the link is set up on its own, so its
  // status has to be polled.
  ASSERT_TRUE(Eventually([&] { return fs_default.ConnectionStatus() == S::Connected; }));
  EXPECT_TRUE(HasLink(*s.Server, "FS-DEFAULT"));

  // The arguments follow the order of the host's "fileserver" role: name, password, server
  // endpoint, thumbprint, location and retry time in milliseconds. The host exits with code 2 when
  // their number differs.
  auto two = vscm::testing::ChildProcess::Start(
      {FileServerHostPath(), "fileserver", "FS-TWO", "pw2",
       "127.0.0.1:" + std::to_string(s.Server->ListenerPort()),
       s.Server->certificate()->Sha256Thumbprint(), (dir / "fs2").string(), "300"});
  ASSERT_TRUE(two);
  ASSERT_TRUE(two->WaitForLine("STATUS Connected", std::chrono::seconds(60)));
  // The child's "STATUS Connected" tells only its own side, so the server's list is awaited
  // separately before it is compared.
  ASSERT_TRUE(Eventually([&] { return HasLink(*s.Server, "FS-TWO"); }));
  EXPECT_EQ(s.Server->file_servers().Names(), (std::vector<std::string>{"FS-DEFAULT", "FS-TWO"}));

  // FS-DEFAULT mirrored its part of the database into fs.json: the repository it serves, and
  // the first endpoint of the other file server.
  FileServerStorage* storage = fs_default.storage();
  EXPECT_EQ(storage->GetRepositoryAccess("VORLEN", "R"), FileServerAccess::Primary);
  EXPECT_EQ(storage->GetRepositoryAccess("VORLEN", "S"), FileServerAccess::NoAccess);
  auto bindings = storage->GetCurrentFSBindings();
  ASSERT_NE(bindings.Find("FS-TWO"), nullptr);
  EXPECT_EQ(*bindings.Find("FS-TWO"), "127.0.0.1:7001");
  // Reads the file back from disk, since the checks above would pass with a status held only in
  // memory.
  auto saved = Utils::LoadAndDeserializeFromFile<FileServerStatus>(storage->StatusFilePath(),
                                                                   nullptr, false);
  ASSERT_TRUE(saved);
  ASSERT_NE(saved->Servers.Find("VORLEN"), nullptr);
  EXPECT_TRUE(saved->Servers.Find("VORLEN")->Repositories.contains("R"));

  // Events go through each link's worker; only the refresh events make the worker refresh.
  const int64_t before = fs_default.DatabaseUpdates();
  s.Server->RaiseEventOnFileServers("StashChanged");
  s.Server->RaiseEventOnFileServers("RulesChanged");
  ASSERT_TRUE(Eventually([&] { return fs_default.DatabaseUpdates() == before + 1; }));
  // Eventually returns at the first match, so this pause gives an unwanted second refresh time to
  // show up before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(fs_default.DatabaseUpdates(), before + 1);
  s.Stop();
}

TEST(FileServerLinksTest, DatabaseChangeEventRefreshesRepositoriesRoleAndNewBindingsOnly) {
  TempDir dir;
  SeedFileServers(dir.path(),
                  {{"FS-DEFAULT", "unused", false, {"127.0.0.1:9"}},
                   {"FS-TWO", "pw2", false, {"127.0.0.1:7001"}}},
                  {}, {{"R", "FS-DEFAULT", FileServerAccess::Primary}});
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  VorlenFileServer& node = DefaultNode(*s.Server);
  ASSERT_TRUE(Eventually([&] { return node.ConnectionStatus() == S::Connected; }));
  EXPECT_FALSE(node.IsBackupServer());
  ASSERT_EQ(node.storage()->GetRepositoryAccess("VORLEN", "R"), FileServerAccess::Primary);

  // What the file-server administration would change; the server's worker is idle meanwhile.
  {
    // The database is changed directly in the server object, which lives in this process, so the
    // node learns of the changes only through the event raised below.
    FileServerDatabase& db = s.Server->store().file_server_database();
    ASSERT_TRUE(
        db.SetFileServerAccessToRepository("FS-DEFAULT", "R", FileServerAccess::NoAccess).IsOk());
    ASSERT_TRUE(
        db.SetFileServerAccessToRepository("FS-DEFAULT", "S", FileServerAccess::Secondary).IsOk());
    // The pointer is used unchecked, which holds here because both names were seeded above.
    db.GetFileServerInfo("FS-DEFAULT")->BackupServer = true;
    db.GetFileServerInfo("FS-TWO")->Endpoints = {"127.0.0.1:7009"};
    FileServerInfo three;
    three.Name = "FS-THREE";
    three.Endpoints = {"127.0.0.1:8001", "127.0.0.1:8002"};
    ASSERT_TRUE(db.AddFileServer(std::move(three)).IsOk());
    // Comes after the last change and before the event, so the database text is refreshed with all
    // the edits when the node is told to update.
    s.Server->store().RefreshFileServerDatabaseText();
  }
  // Read right before the event, so that a refresh made at start-up is not mistaken for the one
  // under test.
  const int64_t before = node.DatabaseUpdates();
  s.Server->RaiseEventOnFileServers("FSDBChanged");
  ASSERT_TRUE(Eventually([&] { return node.DatabaseUpdates() > before; }));
  EXPECT_TRUE(node.IsBackupServer());
  EXPECT_EQ(node.storage()->GetRepositoryAccess("VORLEN", "R"), FileServerAccess::NoAccess);
  EXPECT_EQ(node.storage()->GetRepositoryAccess("VORLEN", "S"), FileServerAccess::Secondary);
  auto saved = Utils::LoadAndDeserializeFromFile<FileServerStatus>(node.storage()->StatusFilePath(),
                                                                   nullptr, false);
  ASSERT_TRUE(saved);
  // Losing access removes the repository's entry from the file; it is not kept with NoAccess as
  // its value.
  EXPECT_FALSE(saved->Servers.Find("VORLEN")->Repositories.contains("R"));
  // The whole map is compared: FS-TWO keeps 7001 despite its new endpoint 7009, FS-THREE is added
  // with the first of its two endpoints, and FS-DEFAULT does not list itself.
  EXPECT_EQ(saved->FSEndpointBindings,
            (Dictionary<std::string, std::string>{{"FS-TWO", "127.0.0.1:7001"},
                                                  {"FS-THREE", "127.0.0.1:8001"}}));
  s.Stop();
}

// A storage of more repositories than the start loads side by side, each with a branch "dev"
// made from "main" at a changelist of its own: every repository is loaded, in the listing order,
// with its changelists; the ids start above the highest changelist of all; and FS-DEFAULT ends
// linked to every repository it serves, each branch at its root revision, while look-ups by
// name find each repository in any case.
TEST(FileServerLinksTest, ManyRepositoriesAllLoadAndAllLinkWithTheirBranches) {
  constexpr int kRepositories = 40;
  constexpr uint64_t kChangeListsEach = 3;
  TempDir dir;
  // Gives Repo1000 to Repo1039. The index is recovered further down by cutting off the four
  // letters and subtracting 1000, so the prefix must keep its length.
  auto name_of = [](int r) { return "Repo" + std::to_string(1000 + r); };
  // Ids are spaced ten apart: repository 0 holds 1000 to 1002 and repository 39 holds 1390 to
  // 1392. The ranges stay disjoint as long as kChangeListsEach is at most 10.
  auto first_id = [](int r) { return 1000 + 10 * static_cast<uint64_t>(r); };
  std::vector<std::tuple<std::string, std::string, FileServerAccess>> bindings;
  // Of the 40 repositories, 14 are bound as primary and 13 as secondary; the remaining 13 get no
  // binding, which leaves 27 entries in the list.
  for (int r = 0; r < kRepositories; ++r) {
    // Every third repository is not FS-DEFAULT's.
    if (r % 3 == 2) continue;
    bindings.emplace_back(name_of(r), "FS-DEFAULT",
                          r % 3 == 0 ? FileServerAccess::Primary : FileServerAccess::Secondary);
  }
  SeedFileServers(dir.path(), {{"FS-DEFAULT", "unused", false, {"127.0.0.1:9"}}, {"FS-TWO", "pw2"}},
                  {}, bindings);
  // Derived as in SeedFileServers, so the repositories are written into the storage that already
  // holds the accounts.
  auto base = ServerPaths::BasePathFor(dir.path().string(), "VORLEN");
  ASSERT_TRUE(base.ok());
  const ServerPaths paths = ServerPaths::ForBase(*base);
  for (int r = 0; r < kRepositories; ++r) {
    const std::string name = name_of(r);
    RepositoryDesc desc;
    desc.Name = name;
    desc.VersionMajor = 1;
    // "dev" starts at the second of the three changelists, for example 1001 in Repo1000, so its
    // root differs from both the first and the highest id of "main".
    for (const auto& [branch, parent, root] :
         {std::tuple<std::string, std::string, uint64_t>{"main", "root", 0},
          {"dev", "main", first_id(r) + 1}}) {
      BranchDesc b;
      b.Name = branch;
      b.RepositoryName = name;
      b.ParentBranchName = parent;
      b.RootRevisionCLID = root;
      desc.Branches.push_back(b);
    }
    ASSERT_TRUE(
        Utils::SerializeAndSaveToFile(desc, paths.RepositoryDescription(name), nullptr, true).ok());
    // All three changelists belong to "main"; "dev" gets none of its own. Each id is also used for
    // the file path, the added file and its RUID, so no two changelists share any of them.
    for (uint64_t id = first_id(r); id < first_id(r) + kChangeListsEach; ++id) {
      const std::string ids = std::to_string(id);
      WriteFile(fs::path(paths.Repositories) / name / "Branches/main" / ChangeListFilePath(id),
                R"({"R": ")" + name + R"(", "B": "main", "U": "alice", "D": "change )" + ids +
                    R"(", "T": 639012345678901234, "O": [{"Op": "add", "F": "/f)" + ids +
                    R"(.txt", "RUID": )" + ids + R"(, "R": 1, "FS": 1, "MD5": "1"}], "Id": )" +
                    ids + "}");
    }
  }

  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  std::vector<std::string> loaded;
  s.Server->ForEachRepository([&](Repository& repo) { loaded.push_back(repo.Name()); });
  std::vector<std::string> listed;
  for (const RepositoryDesc& d : s.Server->RepositoryDescriptions()) listed.push_back(*d.Name);
  EXPECT_EQ(loaded, listed);
  // Two empty lists would be equal as well, so the count is checked separately.
  ASSERT_EQ(loaded.size(), static_cast<size_t>(kRepositories));
  for (int r = 0; r < kRepositories; ++r) {
    SCOPED_TRACE(name_of(r));
    Repository* repo = s.Server->FindRepository(name_of(r));
    ASSERT_NE(repo, nullptr);
    auto main = repo->GetBranchByName("main");
    auto dev = repo->GetBranchByName("dev");
    ASSERT_TRUE(main && dev);
    // For Repo1000 this is 1000 + 3 - 1 = 1002. "dev" has no changelists of its own and therefore
    // reports its root, 1001.
    EXPECT_EQ(main->HighestChangeListId(), first_id(r) + kChangeListsEach - 1);
    EXPECT_EQ(dev->HighestChangeListId(), first_id(r) + 1);
  }
  // The last repository holds the highest id, 1392, so the next one is 1390 + 3 = 1393.
  EXPECT_EQ(*s.Server->ObtainNextAvailableServerId(),
            first_id(kRepositories - 1) + kChangeListsEach);

  VorlenFileServer& node = DefaultNode(*s.Server);
  // The file is read once, straight after this wait, so the test relies on the mirror being saved
  // by the time the status is Connected.
  ASSERT_TRUE(Eventually([&] { return node.ConnectionStatus() == S::Connected; }));
  auto saved = Utils::LoadAndDeserializeFromFile<FileServerStatus>(node.storage()->StatusFilePath(),
                                                                   nullptr, false);
  ASSERT_TRUE(saved);
  const auto* server_entry = saved->Servers.Find("VORLEN");
  ASSERT_NE(server_entry, nullptr);
  // Together with the loop below, which finds each of the 27 bindings, the equal size shows that
  // no unserved repository was saved.
  EXPECT_EQ(server_entry->Repositories.size(), bindings.size());
  for (const auto& [name, fs_name, access] : bindings) {
    SCOPED_TRACE(name);
    const auto* repo = server_entry->Repositories.Find(name);
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->Access, access);
    // Repo1012, for example, gives 1012 - 1000 = 12.
    const int r = std::stoi(name.substr(4)) - 1000;
    ASSERT_NE(repo->Branches.Find("main"), nullptr);
    ASSERT_NE(repo->Branches.Find("dev"), nullptr);
    EXPECT_EQ(repo->Branches.Find("main")->CLID, 0u);
    EXPECT_EQ(repo->Branches.Find("dev")->CLID, first_id(r) + 1);
  }

  // The look-ups a file server's link makes, by a name in another case too.
  auto client = LogInClient(*s.Server, "FS-TWO", "pw2");
  // Covers each kind of binding: 0 is primary, 1 is secondary, 2 is not bound, and 39, the last,
  // is primary again.
  for (int r : {0, 1, 2, kRepositories - 1}) {
    SCOPED_TRACE(name_of(r));
    auto info = client->GetRepositoryInfo(Utils::ToLowerInvariant(name_of(r)));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->Code, ResultCode::Ok);
    EXPECT_EQ(info->BranchNames, (std::vector<std::string>{"main", "dev"}));
    EXPECT_EQ(info->PrimaryFileServer.has_value(), r % 3 == 0);
    if (info->PrimaryFileServer) {
      EXPECT_EQ(info->PrimaryFileServer->FSName, "FS-DEFAULT");
    }
    // The list has to be present even for a repository without secondaries, where it is empty
    // rather than missing.
    ASSERT_TRUE(info->SecondaryFileServers);
    ASSERT_EQ(info->SecondaryFileServers->size(), r % 3 == 1 ? 1u : 0u);
    if (r % 3 == 1) {
      EXPECT_EQ((*info->SecondaryFileServers)[0].FSName, "FS-DEFAULT");
    }
    auto branch = client->GetRepositoryBranchInfo(name_of(r), "dev");
    ASSERT_TRUE(branch);
    EXPECT_EQ(branch->Code, ResultCode::Ok);
    EXPECT_EQ(branch->RootRevisionCLID, first_id(r) + 1);
    // With no changelists on "dev", the latest id equals the root.
    EXPECT_EQ(branch->LatestCLID, first_id(r) + 1);
  }
  // An unknown name still gets an answer, which carries an error code; the result is dereferenced
  // without a check.
  EXPECT_EQ(client->GetRepositoryInfo("Repo9999")->Code, ResultCode::InvalidRepository);
  client->Release();
  s.Stop();
}

TEST(FileServerLinksTest, ReconnectsByItselfAfterTheServerWasKilledAndRestarted) {
  TempDir dir;
  SeedFileServers(dir.path(), {{"FS-TWO", "pw2"}});
  // The node is given the thumbprint only once, so the restarted server has to present this same
  // certificate to be accepted.
  WriteServerCertificate(dir / "server.pfx");
  ServerProcess server;
  server.Start(dir.path(), 0);
  ASSERT_NE(server.Port, 0);
  // Kept because Start sets the member back to 0. The node's server endpoint is fixed, so the
  // restart must use the same port.
  const int port = server.Port;
  // Declared before the node so that it outlives it: the handler writes into this object through a
  // plain pointer.
  FsStatusLog log;
  auto node = StartNode(dir / "fs2", port, server.Thumbprint, log, QuickRetry());
  ASSERT_TRUE(Eventually([&] { return node->ConnectionStatus() == S::Connected; }));

  server.Kill();
  // The loss is awaited before the restart, so the second Connected below belongs to a new
  // connection.
  ASSERT_TRUE(Eventually([&] { return log.Count(S::Disconnected) >= 1; }));
  server.Start(dir.path(), port);
  ASSERT_EQ(server.Port, port);
  // Counts reports instead of asking for the current status, which would not tell the first
  // connection from the second.
  ASSERT_TRUE(Eventually([&] { return log.Count(S::Connected) >= 2; }));
  EXPECT_EQ(log.Seen().front(), S::Connecting);
  node->Shutdown();
  // Checked without waiting: the status must already be Disconnected when Shutdown returns.
  EXPECT_EQ(node->ConnectionStatus(), S::Disconnected);
}

TEST(FileServerLinksTest, IncompatibleServerVersionKeepsTheFileServerRetrying) {
  TempDir dir;
  SeedFileServers(dir.path(), {{"FS-TWO", "pw2"}});
  WriteServerCertificate(dir / "server.pfx");
  ServerProcess server;
  server.Start(dir.path(), 0);
  ASSERT_NE(server.Port, 0);
  // Atomic because the version callback can read it while the test thread changes it. It is
  // captured by reference, so changing it affects the node that is already running.
  std::atomic<bool> incompatible{false};
  VorlenFileServerOptions options = QuickRetry();
  // Only the version that the node uses as its own changes, to one major number higher; the server
  // process is the same program throughout.
  options.ClientVersion = [&] {
    const Version& own = Version::Current();
    return incompatible ? Version(own.ReleaseName, own.Major + 1, 0, 0) : own;
  };
  FsStatusLog log;
  auto node = StartNode(dir / "fs2", server.Port, server.Thumbprint, log, options);
  ASSERT_TRUE(Eventually([&] { return node->ConnectionStatus() == S::Connected; }));

  // The server comes back with a version this file server does not accept.
  incompatible = true;
  const int port = server.Port;
  server.Kill();
  server.Start(dir.path(), port);
  ASSERT_EQ(server.Port, port);
  // Counted from after the restart, so the three further attempts are made against a server that
  // is reachable again.
  const int64_t attempts = node->ConnectionAttempts();
  ASSERT_TRUE(Eventually([&] { return node->ConnectionAttempts() >= attempts + 3; }));
  // The single Connected is the one from before the restart; none of the later attempts may have
  // added another.
  EXPECT_EQ(log.Count(S::Connected), 1u);
  EXPECT_NE(node->ConnectionStatus(), S::Connected);

  // With its own version back, the same node connects without being restarted, so a refusal does
  // not end the retry loop.
  incompatible = false;
  ASSERT_TRUE(Eventually([&] { return log.Count(S::Connected) == 2; }));
}

TEST(FileServerLinksTest, ServerShutdownRemovesTheLinksThenStopsFsDefaultAndGoesOffline) {
  TempDir dir;
  SeedFileServers(dir.path(), {{"FS-TWO", "pw2"}});
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  VorlenFileServer& fs_default = DefaultNode(*s.Server);
  // Added once the server is already running, so early changes may be missing; the test looks only
  // at the last entry.
  FsStatusLog default_log;
  fs_default.add_OnStatusChanged(default_log.Handler());
  ASSERT_TRUE(Eventually([&] { return fs_default.ConnectionStatus() == S::Connected; }));
  FsStatusLog two_log;
  auto two = StartNode(dir / "fs2", s.Server->ListenerPort(),
                       s.Server->certificate()->Sha256Thumbprint(), two_log, QuickRetry());
  // Both ends are awaited, so the shutdown starts from fully established links.
  ASSERT_TRUE(Eventually([&] { return HasLink(*s.Server, "FS-TWO"); }));
  ASSERT_TRUE(Eventually([&] { return two->ConnectionStatus() == S::Connected; }));

  s.Stop();
  EXPECT_TRUE(s.Server->file_servers().Names().empty());
  // The server has let go of its default file server here, so the reference fs_default must not be
  // used after Stop; the log is read instead.
  EXPECT_EQ(s.Server->default_file_server(), nullptr);
  EXPECT_EQ(default_log.Seen().back(), S::Disconnected);
  const auto reports = s.Recorder.Reports();
  // Guards the index below: with fewer than two reports, size() - 2 would wrap around to a huge
  // unsigned value.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[reports.size() - 2].Status, VorlenServerStatus::ShuttingDown);
  EXPECT_EQ(reports.back().Status, VorlenServerStatus::Offline);
  // The other file server lost its links and keeps trying to reconnect.
  ASSERT_TRUE(Eventually([&] { return two->ConnectionStatus() != S::Connected; }));
  // Two more attempts after the loss show repeated retrying and not just one last try.
  const int64_t attempts = two->ConnectionAttempts();
  ASSERT_TRUE(Eventually([&] { return two->ConnectionAttempts() >= attempts + 2; }));
}

}  // namespace
}  // namespace vscm
