// Server backups against the real central server on loopback: the in-process FS-DEFAULT, a
// backup file server, copies the server's stored files; a second file server without the role
// copies nothing but the changelists it is given. A server then started on the copies alone
// (with the installation's keys secret beside them) loads them with its own loaders: users and
// keys, file servers, stashes with their attachments, the served repository with its
// changelists and changelist metadata. A refresh event renews the copies.
#include <gtest/gtest.h>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/files/file_persistence.h"
#include "foundation/values/guid.h"
#include "protocol/model/stash_change_list.h"
#include "server/branches/repository.h"
#include "tests/fileserver/backup/backup_test_util.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using namespace testing_util;
using S = VorlenFileServer::FSConnectionStatus;

ChangeListAttachment Attachment(uint64_t clid, const std::string& key) {
  ChangeListAttachment a;
  a.CLID = clid;
  a.Key = key;
  a.OriginalFilename = key + ".txt";
  a.Size = 5;
  return a;
}

TEST(ServerBackupTest, ABackupFileServerCopiesTheServerAndTheCopiesLoadAsAServer) {
  TempDir dir;
  SeedFileServers(dir.path(),
                  {{"FS-DEFAULT", "unused", /*BackupServer=*/true}, {"FS-TWO", "pw2", false}},
                  {{"joe.smith", "pw3"}},
                  {{"R", "FS-DEFAULT", FileServerAccess::Primary},
                   {"R", "FS-TWO", FileServerAccess::Secondary},
                   {"S", "FS-TWO", FileServerAccess::Primary}});
  const ServerPaths paths = ServerPaths::ForBase((dir / "VORLEN").string());
  ASSERT_TRUE(SaveRepositoryDescription(paths, "R"));
  ASSERT_TRUE(SaveRepositoryDescription(paths, "S"));
  const std::string metadata = "Repos/R/Branches/main/" + ChangeListAttachmentsPath(1200);
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(ChangeListAttachmentList{Attachment(1200, "notes")},
                                            paths.Base + metadata, nullptr, true)
                  .ok());
  StashChangeList stash;
  stash.GUID = Guid::NewGuid().ToString();
  stash.Id = 1500;
  stash.Description = "put aside";
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(stash, paths.Stashes + *stash.GUID + ".json", nullptr, true)
          .ok());
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(ChangeListAttachmentList{Attachment(0, "shot")},
                                            paths.StashAttachments + *stash.GUID + ".json", nullptr,
                                            true)
                  .ok());

  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  // A connection runs the backup pass before it counts as connected.
  VorlenFileServer& backup = DefaultNode(*s.Server);
  ASSERT_TRUE(Eventually([&] { return backup.ConnectionStatus() == S::Connected; }));
  EXPECT_TRUE(backup.IsBackupServer());
  EXPECT_GE(backup.BackupPasses(), 1);
  const std::string root = backup.GetServerBackupRootPath();
  EXPECT_EQ(root, backup.BasePath() + "Backup/VORLEN/");
  // A refresh event renews the copies; the server's worker is idle while the test changes it.
  ASSERT_TRUE(s.Server->store()
                  .user_database()
                  .CreateUser("ann.lee", "ann.lee", "Password", "Users", {"Users"}, false,
                              std::nullopt, false)
                  .IsOk());
  s.Server->store().RefreshUserDatabaseText();
  const int64_t passes = backup.BackupPasses();
  s.Server->RaiseEventOnFileServers("UDBChanged");
  ASSERT_TRUE(Eventually([&] { return backup.BackupPasses() > passes; }));
  ASSERT_TRUE(backup.SaveChangeList("R", "main", ReplicatedChangeList(1001)).ok());
  EXPECT_EQ(FileNamesBelow(root),
            (std::set<std::string>{"VorlenServer.json", "UserDatabase.json",
                                   "FileServerDatabase.json", "Rules.json", "RepositoryMaps.json",
                                   "keys", "Repos/R/R.json", "Stashes/" + *stash.GUID + ".json",
                                   "Stashes/Attachments/" + *stash.GUID + ".json", metadata,
                                   "Repos/R/Branches/main/ChangeLists/1/10/1001.json"}));

  // Without the role only the changelists given to it are kept.
  FsStatusLog log;
  auto plain = StartNode(dir / "fs2", s.Server->ListenerPort(),
                         s.Server->certificate()->Sha256Thumbprint(), log);
  ASSERT_TRUE(Eventually([&] { return plain->ConnectionStatus() == S::Connected; }));
  EXPECT_FALSE(plain->IsBackupServer());
  ASSERT_TRUE(plain->SaveChangeList("S", "main", ReplicatedChangeList(1002)).ok());
  EXPECT_EQ(FileNamesBelow(plain->BasePath() + "Backup/"),
            (std::set<std::string>{"VORLEN/Repos/S/Branches/main/ChangeLists/1/10/1002.json"}));
  EXPECT_EQ(plain->BackupPasses(), 0);
  plain->Shutdown();
  s.Stop();

  // A server on the copies. The keys secret is not part of a backup; an operator brings it.
  const fs::path restored = dir / "restored";
  fs::create_directories(restored);
  fs::copy(root, restored / "VORLEN", fs::copy_options::recursive);
  fs::copy_file(paths.KeysPassphrase,
                restored / "VORLEN" / std::string(ServerPaths::kKeysPassphraseFileName));
  StartedServer again(TestServerParams(restored));
  ASSERT_EQ(again.Outcome, VorlenServerStatus::Running);
  ResultCode login = ResultCode::Failed;
  LogInClient(*again.Server, "joe.smith", "pw3", &login);
  EXPECT_EQ(login, ResultCode::Ok);
  EXPECT_NE(again.Server->store().user_database().FindUserByName("ann.lee"), nullptr);
  const FileServerInfo* info =
      again.Server->store().file_server_database().GetFileServerInfo("FS-DEFAULT");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->BackupServer);
  auto kept = again.Server->stashes().GetStashItemByGuid(*stash.GUID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Description, "put aside");
  auto shots = again.Server->stashes().GetStashAttachments(*stash.GUID);
  ASSERT_TRUE(shots);
  EXPECT_TRUE(shots->contains("shot"));
  EXPECT_EQ(again.Server->FindRepository("S"), nullptr);
  Repository* repository = again.Server->FindRepository("R");
  ASSERT_NE(repository, nullptr);
  auto branch = repository->GetBranchByName("main");
  ASSERT_NE(branch, nullptr);
  ASSERT_TRUE(branch->ChangeLists().contains(1001));
  EXPECT_EQ(branch->ChangeLists().at(1001)->D, "replicated");
  EXPECT_TRUE(branch->Attachments()[1200].contains("notes"));
  again.Stop();
}

}  // namespace
}  // namespace vscm
