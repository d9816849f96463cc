// The requests of file servers over loopback: registration of a callback link (refused for
// users that are no file server or have no record; a new registration replaces the old link),
// and the backup data, which only a backup file server gets.
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/crypto/crypto.h"
#include "foundation/json/json_text.h"
#include "protocol/client/vorlen_client.h"
#include "server/storage/keys_passphrase.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/server/intake_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using namespace testing_util;

// Connects to the server's loopback port and signs in, expecting the server's certificate by its
// thumbprint. Failures are recorded, not fatal, so callers get a client even when the sign-in was
// refused.
std::unique_ptr<VorlenClient> LogIn(VorlenServer& server, const std::string& user,
                                    const std::string& password) {
  auto client = std::make_unique<VorlenClient>();
  EXPECT_TRUE(client->Initialize("test", "127.0.0.1:" + std::to_string(server.ListenerPort())));
  auto r = client->Login(user, *Crypto::GenerateVorlenKey(password), false, nullptr, nullptr, {}, 0,
                         server.certificate()->Sha256Thumbprint(), nullptr);
  EXPECT_TRUE(r && r->Code == ResultCode::Ok) << user;
  return client;
}

TEST(RegisterFileServerTest, OnlyFileServersWithARecordRegisterAndTheLatestLinkWins) {
  TempDir dir;
  SeedFileServers(dir.path(), {{"FS-X", "pw1"}}, {{"joe.smith", "pw3"}});
  // This user belongs to the "FileServers" group but gets no file server record, which separates
  // membership of the group from having a record.
  SeedServer(dir.path(), {{"FS-NOREC", "pw2", "FileServers"}});
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  const VorlenKey key = Crypto::GenerateRandomVorlenKey();
  // Two different reasons, the same code: the first user is no file server, the second lacks the
  // record. Both sign in successfully first.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"joe.smith", "pw3"}, {"FS-NOREC", "pw2"}}) {
    auto refused = LogIn(*s.Server, user, password)->RegisterFS("localhost:1", key);
    ASSERT_TRUE(refused) << user;
    EXPECT_EQ(refused->Code, ResultCode::FileServerDoesNotExist) << user;
  }
  // Kept in a variable so that the client stays alive: its connection must be ended by the server,
  // not by the client's destruction.
  auto first = LogIn(*s.Server, "FS-X", "pw1");
  ASSERT_EQ(first->RegisterFS("localhost:1", key)->Code, ResultCode::Ok);
  auto second = LogIn(*s.Server, "FS-X", "pw1");
  // The same name registers again while the first link is still up; the new link is accepted
  // rather than refused as a duplicate.
  ASSERT_EQ(second->RegisterFS("localhost:1", key)->Code, ResultCode::Ok);
  auto names = s.Server->file_servers().Names();
  // The old entry is replaced, so the name is listed once and not twice.
  EXPECT_EQ(std::count(names.begin(), names.end(), "FS-X"), 1);
  // The old callback connection was closed by the server.
  EXPECT_TRUE(Eventually([&] { return first->Connection()->Terminated(); }));
  // Only the replaced link is closed; the server must not end the new one along with it.
  EXPECT_FALSE(second->Connection()->Terminated());
  auto link = s.Server->file_servers().GetFSConnectionByName("FS-X");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Key);
  // The key sent with the registration is kept on the link, where later code finds it by the file
  // server's name.
  EXPECT_EQ(link->Key->DerivedBytes, key.DerivedBytes);
  s.Stop();
}

TEST(ServerBackupDataTest, OnlyABackupFileServerGetsTheServersStoredState) {
  TempDir dir;
  // FS-BACKUP and FS-PLAIN differ in the backup flag, so the pair shows that being a file server
  // is not enough.
  SeedFileServers(dir.path(), {{"FS-BACKUP", "pw1", true}, {"FS-PLAIN", "pw2", false}},
                  {{"joe.smith", "pw3"}});
  const fs::path meta = dir / "VORLEN/Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json";
  fs::create_directories(meta.parent_path());
  std::ofstream(meta) << "{\"Key\":\"notes\"}";
  // Lies beside the metadata file to show that the server picks files by kind and does not send
  // the whole folder.
  std::ofstream(meta.parent_path() / "notes.txt") << "not metadata";
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);

  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"FS-PLAIN", "pw2"}, {"joe.smith", "pw3"}}) {
    // The client is a temporary that is gone after this statement; the reply is held separately
    // and can still be checked.
    auto refused = LogIn(*s.Server, user, password)->GetServerBackupData();
    ASSERT_TRUE(refused) << user;
    EXPECT_EQ(refused->Code, ResultCode::BackupServerAccessDenied) << user;
    // The user database stands for the payload here: a refused caller must not receive it.
    EXPECT_FALSE(refused->UserDatabase) << user;
  }

  auto data = LogIn(*s.Server, "FS-BACKUP", "pw1")->GetServerBackupData();
  ASSERT_TRUE(data);
  ASSERT_EQ(data->Code, ResultCode::Ok);
  EXPECT_NE(data->UserDatabase.value_or("").find("FS-BACKUP"), std::string::npos);
  // The backup gets the records of the other file servers too, not just its own.
  EXPECT_NE(data->FSDatabase.value_or("").find("FS-PLAIN"), std::string::npos);
  EXPECT_TRUE(data->Rules && data->ServerConfiguration && data->RepositoryMaps);
  EXPECT_EQ(data->StashChangeLists, "[]");
  // Without stashes the attachments are an empty JSON object, whereas the stash list above is an
  // empty array.
  EXPECT_EQ(data->StashAttachmentsMetadata, "{}");
  auto files = Utils::DeserializeFromJsonString<Dictionary<std::string, std::string>>(
      data->ChangeListMetadataFiles.value_or(""));
  ASSERT_TRUE(files);
  // One entry means that the metadata file was found and the text file beside it skipped.
  EXPECT_EQ(files->size(), 1u);
  ASSERT_NE(files->Find("Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json"), nullptr);
  EXPECT_EQ(*files->Find("Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json"),
            "{\"Key\":\"notes\"}");
  // The keys travel encrypted as the server's own file holds them.
  ASSERT_TRUE(data->Keys);
  // Plain key data would show this property name, so its absence here and its presence after
  // decryption prove the encryption.
  EXPECT_EQ(data->Keys->find("DerivedBytes"), std::string::npos);
  auto secret = ResolveKeysPassphrase(s.Server->paths(), false);
  ASSERT_TRUE(secret.ok());
  // The key is generated from the resolved passphrase in the same way as a user's key from a
  // password.
  const std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(*secret);
  auto plain = Crypto::DecryptString(*data->Keys, &*key);
  ASSERT_TRUE(plain.ok() && *plain);
  EXPECT_NE((*plain)->find("DerivedBytes"), std::string::npos);
  s.Stop();
}

}  // namespace
}  // namespace vscm
