// The backup data a backup file server fetches from the server, asked over loopback by a
// backup file server, by a file server without the backup role and by an ordinary user.
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/crypto/crypto.h"
#include "foundation/json/json_text.h"
#include "protocol/client/vorlen_client.h"
#include "server/storage/keys_passphrase.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using namespace testing_util;

// Signs in with a key generated from the password and expects the server's own certificate by its
// SHA-256 thumbprint. A failed sign-in is recorded with the user's name but does not stop the
// test, so the client is returned either way.
std::unique_ptr<VorlenClient> LogIn(VorlenServer& server, const std::string& user,
                                    const std::string& password) {
  auto client = std::make_unique<VorlenClient>();
  EXPECT_TRUE(client->Initialize("test", "127.0.0.1:" + std::to_string(server.ListenerPort())));
  auto r = client->Login(user, *Crypto::GenerateVorlenKey(password), false, nullptr, nullptr, {}, 0,
                         server.certificate()->Sha256Thumbprint(), nullptr);
  EXPECT_TRUE(r && r->Code == ResultCode::Ok) << user;
  return client;
}

TEST(ServerBackupDataTest, OnlyABackupFileServerGetsTheServersStoredState) {
  TempDir dir;
  // The third value gives the backup role: only FS-BACKUP has it. The last list seeds the ordinary
  // user.
  SeedFileServers(dir.path(), {{"FS-BACKUP", "pw1", true}, {"FS-PLAIN", "pw2", false}},
                  {{"joe.smith", "pw3"}});
  // Written before the server starts. The reply names this file by its path below the "VORLEN"
  // folder, with forward slashes.
  const fs::path meta = dir / "VORLEN/Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json";
  fs::create_directories(meta.parent_path());
  std::ofstream(meta) << "{\"Key\":\"notes\"}";
  // A neighbour in the same folder that must not be sent; the count of one file below proves it
  // was left out.
  std::ofstream(meta.parent_path() / "notes.txt") << "not metadata";
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);

  // Both users give their right passwords, so the refusal comes from the missing role and not from
  // the sign-in.
  for (const auto& [user, password] :
       std::vector<std::pair<std::string, std::string>>{{"FS-PLAIN", "pw2"}, {"joe.smith", "pw3"}}) {
    auto refused = LogIn(*s.Server, user, password)->GetServerBackupData();
    ASSERT_TRUE(refused) << user;
    EXPECT_EQ(refused->Code, ResultCode::BackupServerAccessDenied) << user;
    // A refusal must carry no data beside its code.
    EXPECT_FALSE(refused->UserDatabase) << user;
  }

  auto data = LogIn(*s.Server, "FS-BACKUP", "pw1")->GetServerBackupData();
  ASSERT_TRUE(data);
  ASSERT_EQ(data->Code, ResultCode::Ok);
  EXPECT_NE(data->UserDatabase.value_or("").find("FS-BACKUP"), std::string::npos);
  EXPECT_NE(data->FSDatabase.value_or("").find("FS-PLAIN"), std::string::npos);
  EXPECT_TRUE(data->Rules && data->ServerConfiguration && data->RepositoryMaps);
  // With nothing stashed the field still holds JSON text, an empty list, rather than being absent.
  EXPECT_EQ(data->StashChangeLists, "[]");
  // The field is itself JSON: a map from relative path to the file's full text.
  auto files = Utils::DeserializeFromJsonString<Dictionary<std::string, std::string>>(
      data->ChangeListMetadataFiles.value_or(""));
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  ASSERT_NE(files->Find("Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json"), nullptr);
  EXPECT_EQ(*files->Find("Repos/R/Branches/main/ChangeListMetadata/1/2/1200.json"),
            "{\"Key\":\"notes\"}");
  // The keys travel encrypted as the server's own file holds them.
  ASSERT_TRUE(data->Keys);
  // The property name is missing from the text as sent and appears again once decrypted, which
  // shows that the content was really encrypted.
  EXPECT_EQ(data->Keys->find("DerivedBytes"), std::string::npos);
  // The passphrase is resolved from the running server's paths, so the key made from it matches
  // the one its key file was encrypted with.
  auto secret = ResolveKeysPassphrase(s.Server->paths(), false);
  ASSERT_TRUE(secret.ok());
  const std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(*secret);
  auto plain = Crypto::DecryptString(*data->Keys, &*key);
  // Decryption can succeed and still hold no text, so both layers are checked before the double
  // dereference.
  ASSERT_TRUE(plain.ok() && *plain);
  EXPECT_NE((*plain)->find("DerivedBytes"), std::string::npos);
  s.Stop();
}

}  // namespace
}  // namespace vscm
