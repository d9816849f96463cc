#include "server/startup/vorlen_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/regex.hpp>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_persistence.h"
#include "foundation/net/machine_name.h"
#include "protocol/model/user_database.h"
#include "server/storage/keys_passphrase.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::StartedServer;
using testing_util::StatusReport;
using testing_util::TempDir;
using testing_util::TestServerParams;
using testing_util::WriteFile;
using S = VorlenServerStatus;

// Lists one level only, and sub-folders count as entries too. The set removes the unspecified
// order of directory_iterator, so results compare directly with a literal.
std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Stored texts with what changes on every start (GUIDs, times) replaced by markers.
std::string Normalized(std::string text) {
  // Exactly 36 lower-case hex digits and dashes are accepted, so a GUID written in another form
  // stays in the text and fails the comparison.
  text =
      boost::regex_replace(text, boost::regex(R"("GUID": "[0-9a-f-]{36}")"), R"("GUID": "<guid>")");
  // $1 puts back whichever of the two names matched, so swapped time stamps still show up. The raw
  // strings need the delimiter re because the pattern itself contains a bracket followed by a
  // quote, which would end a plain raw string.
  text = boost::regex_replace(text,
                              boost::regex(R"re("(CreationTimeStamp|LastAccessTimeStamp)": \d+)re"),
                              R"re("$1": <ticks>)re");
  return text;
}

// The storage of a server that started once on `location` and stopped; empty when it did not
// start.
fs::path StartedOnce(const fs::path& location) {
  // The server is a local, so it is destroyed before the caller gets the path and can change the
  // files. ASSERT_ macros need a function returning void; a failed start therefore comes back as
  // an empty path, which callers assert on.
  StartedServer first(TestServerParams(location));
  if (first.Outcome != S::Running) return {};
  return location / "VORLEN";
}

// The file server user's id is computed from its name. Both the stored keys and GetUserKey are
// looked up by it, so no test has to read it out of UserDatabase.json.
const int32_t kFsDefaultId = VorlenStringExtension::VorlenHashCode("FS-DEFAULT");

// Opens the stored keys from outside the server: the installation's secret gives a key, and that
// key decrypts the file. The load has two layers, a status for errors and an optional for the
// value, and both must hold. On failure the test is marked failed and an empty map is returned.
UserKeys ReadKeys(const fs::path& base) {
  auto secret = ResolveKeysPassphrase(ServerPaths::ForBase(base.string()), false);
  EXPECT_TRUE(secret.ok()) << secret.status().message();
  std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(*secret);
  auto keys = Utils::TryLoadFromFile<UserKeys>(base / "keys", &*key, false);
  EXPECT_TRUE(keys.ok() && keys->has_value()) << keys.status().message();
  return keys.ok() && keys->has_value() ? **keys : UserKeys();
}

TEST(VorlenServerStartTest, FirstStartCreatesTheStoredFilesAndRequiresAdmin) {
  TempDir dir;
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, S::Running);
  // Stop() waits for the end sequence, so the reports compared next already include ShuttingDown
  // and Offline.
  s.Stop();
  // The whole list is compared, so an extra, missing or reordered report fails. Running says
  // "Requires admin" because the fresh database holds FS-DEFAULT as its one user and nobody in the
  // Admin group.
  EXPECT_EQ(s.Recorder.Reports(),
            (std::vector<StatusReport>{
                {S::Initializing, "Initializing Vorlen server"},
                {S::Initializing, "Starting FS-DEFAULT initialization"},
                {S::Initializing, "Waiting for FS-DEFAULT startup tasks"},
                {S::Initializing, "FS-DEFAULT: Preparing file server base path"},
                {S::Initializing, "FS-DEFAULT: Starting file server TCP listener"},
                {S::Initializing, "FS-DEFAULT: File server host started"},
                {S::Initializing, "FS-DEFAULT: Starting file server worker thread"},
                {S::Initializing, "FS-DEFAULT initialized"},
                {S::Running, "Requires admin"},
                {S::ShuttingDown, std::nullopt},
                {S::Offline, std::nullopt}}));

  const fs::path base = dir / "VORLEN";
  EXPECT_EQ(s.Server->paths().Base, base.string() + "/");
  // An exact set, so a leftover temporary or backup file fails as well. The file server's own data
  // is not among these names because TestServerParams puts it in FS-DEFAULT, beside this folder.
  EXPECT_EQ(FileNames(base), (std::set<std::string>{
                                 "VorlenServer.json", "ServerIdSequence.json", "UserDatabase.json",
                                 "FileServerDatabase.json", "RepositoryMaps.json", "keys",
                                 "keys.passphrase", "Rules.json", "ServerCertificate.pfx"}));
  // The stored files are compared as text rather than parsed, which also pins field order,
  // indentation and the absence of a final newline.
  EXPECT_EQ(Normalized(ReadFile(base / "VorlenServer.json")), R"({
  "OIDC": {
    "Authority": "",
    "ClientId": "",
    "Audience": "",
    "Scopes": "",
    "AuthorizeEndpoint": "",
    "TokenEndpoint": "",
    "RedirectUri": "",
    "RequirePkce": true,
    "UserNameClaim": "preferred_username",
    "Issuer": "",
    "ClockSkewSeconds": 120
  },
  "Name": "VORLEN",
  "GUID": "<guid>"
})");
  // With no changelists or stashes on disk the sequence begins at 1000.
  EXPECT_EQ(ReadFile(base / "ServerIdSequence.json"), "{\n  \"NextAvailableId\": 1000\n}");
  // The ids tie the records together: the user's GroupIds entry 373638176 is the Id of the
  // FileServers group. Ids are signed, so negative ones are normal.
  EXPECT_EQ(Normalized(ReadFile(base / "UserDatabase.json")), R"({
  "UserGroups": [
    {
      "Name": "Admin",
      "Id": -483999249,
      "CreationTimeStamp": <ticks>
    },
    {
      "Name": "FileServers",
      "Id": 373638176,
      "CreationTimeStamp": <ticks>
    }
  ],
  "Users": [
    {
      "GroupIds": [
        373638176
      ],
      "Name": "FS-DEFAULT",
      "LoginName": "FS-DEFAULT",
      "Id": -162461361,
      "CreationTimeStamp": <ticks>,
      "LastAccessTimeStamp": <ticks>,
      "AuthMethod": "Password"
    }
  ]
})");
  // The endpoint is this machine's name, spliced in between two raw strings, with the configured
  // port. TestServerParams asks for port 0, hence ":0" and not the port the system chose.
  EXPECT_EQ(ReadFile(base / "FileServerDatabase.json"), R"({
  "FileServers": [
    {
      "Name": "FS-DEFAULT",
      "Endpoints": [
        ")" + Utils::GetMachineName() + R"(:0"
      ]
    }
  ],
  "RepositoryBindings": []
})");
  // Access is keyed by group id written as text: -483999249 is Admin and 373638176 is FileServers
  // in the user database above.
  EXPECT_EQ(ReadFile(base / "Rules.json"), R"({
  "AccessPerGroup": {
    "-483999249": 5,
    "373638176": 2
  },
  "Repositories": {}
})");
  EXPECT_EQ(ReadFile(base / "RepositoryMaps.json"), "{}");

  // "keys" is encrypted under the installation's secret (a 0600 file of 26 Base64 characters)
  // and holds the key of the file server's password only.
  const std::string secret = ReadFile(base / "keys.passphrase");
  // regex_match has to cover the whole text, so a trailing newline or "=" padding in the secret's
  // file would fail here.
  EXPECT_TRUE(boost::regex_match(secret, boost::regex("[A-Za-z0-9+/]{26}"))) << secret;
  struct stat st {};
  ASSERT_EQ(::stat((base / "keys.passphrase").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The keys themselves are as protected as their secret.
  ASSERT_EQ(::stat((base / "keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(base / "keys").find("FS-DEFAULT"), std::string::npos);
  UserKeys keys = ReadKeys(base);
  // Size and id are checked before keys[kFsDefaultId] is used below, since operator[] would insert
  // an empty entry for a missing id.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.count(kFsDefaultId), 1u);
  EXPECT_EQ(s.Server->GetUserKey(kFsDefaultId)->DerivedBytes, keys[kFsDefaultId].DerivedBytes);

  // The log names the base path and the listener's certificate.
  const std::string log = ReadFile(testing_util::QuietServerLog());
  // The log is shared by every server of the process, so it is searched rather than compared; the
  // temporary base path and the thumbprint tie the lines to this server.
  EXPECT_NE(log.find("BasePath: " + base.string() + "/"), std::string::npos);
  EXPECT_NE(log.find("    ServerCertificateSha256Thumbprint: " +
                     s.Server->certificate()->Sha256Thumbprint()),
            std::string::npos);
  EXPECT_NE(log.find("MachineName: " + Utils::GetMachineName() + "\\" + Utils::GetMachineName()),
            std::string::npos);
}

// Four starts on one location: a fresh one, one with an administrator added, one with a damaged
// certificate, and one more to show that the new certificate was stored.
TEST(VorlenServerStartTest, RestartLoadsTheFilesAndReportsOkOnceAnAdministratorExists) {
  TempDir dir;
  const fs::path base = dir / "VORLEN";
  std::string guid, thumbprint;
  {
    StartedServer first(TestServerParams(dir.path()));
    ASSERT_EQ(first.Outcome, S::Running);
    {
      // The configuration is shared with the running server, so it is read under its mutex; the
      // GUID is copied out to outlive both the lock and the server.
      MutexLock lock(first.Server->store().configuration_mutex());
      guid = *first.Server->store().configuration().GUID;
    }
    thumbprint = first.Server->certificate()->Sha256Thumbprint();
    first.Stop();
  }
  // An administrator is added to the stored database between the starts.
  auto users =
      Utils::LoadAndDeserializeFromFile<UserDatabase>(base / "UserDatabase.json", nullptr, false);
  ASSERT_TRUE(users);
  users->Initialize();
  // Membership in the Admin group is what turns the second start's message from "Requires admin"
  // into "Ok".
  ASSERT_TRUE(users
                  ->CreateUser("root-admin", "root-admin", "Password", "Admin", {"Admin"}, false,
                               std::nullopt, false)
                  .IsOk());
  // This runs after the first server's scope has ended, so the edited database is not written
  // under a running server.
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(*users, base / "UserDatabase.json", nullptr, true).ok());
  // The baseline for the two key comparisons below: the key in memory must differ from it, the one
  // on disk must equal it.
  const UserKeys keys_before = ReadKeys(base);

  StartedServer second(TestServerParams(dir.path()));
  ASSERT_EQ(second.Outcome, S::Running);
  EXPECT_EQ(second.Recorder.MessageOf(S::Running), "Ok");
  {
    MutexLock lock(second.Server->store().configuration_mutex());
    EXPECT_EQ(second.Server->store().configuration().GUID, guid);
  }
  // The file server's user exists already; its key is replaced by the fresh password's in memory
  // only. The self-signed certificate is the stored one, so pinned thumbprints still hold.
  EXPECT_EQ(second.Server->store().user_database().GetUsersFromGroup("FileServers").size(), 1u);
  EXPECT_NE(second.Server->GetUserKey(kFsDefaultId)->DerivedBytes,
            keys_before.at(kFsDefaultId).DerivedBytes);
  EXPECT_EQ(ReadKeys(base).at(kFsDefaultId).DerivedBytes,
            keys_before.at(kFsDefaultId).DerivedBytes);
  EXPECT_EQ(second.Server->certificate()->Sha256Thumbprint(), thumbprint);
  struct stat st {};
  // The PFX holds the certificate's private key, so it gets the same owner-only permissions as
  // keys and its secret.
  ASSERT_EQ(::stat((base / "ServerCertificate.pfx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  second.Stop();
  EXPECT_EQ(second.Recorder.Reports().back(), (StatusReport{S::Offline, std::nullopt}));

  // A stored certificate that does not read is moved aside and replaced by a new one.
  testing_util::WriteFile(base / "ServerCertificate.pfx", "damaged");
  // Unlike a damaged JSON file, a damaged certificate does not stop start-up, because the server
  // can make another. The price is a new thumbprint.
  StartedServer third(TestServerParams(dir.path()));
  ASSERT_EQ(third.Outcome, S::Running);
  EXPECT_NE(third.Server->certificate()->Sha256Thumbprint(), thumbprint);
  bool aside = false;
  for (const auto& e : fs::directory_iterator(base)) {
    // The part of the name after "corrupt-" is not fixed, so only the prefix is compared.
    aside = aside || e.path().filename().string().starts_with("ServerCertificate.pfx.corrupt-");
  }
  EXPECT_TRUE(aside);
  third.Stop();
  // The fourth start must show the third's thumbprint, which proves that the replacement was saved
  // and not just used in memory. The stopped third server still exists and can be asked for its
  // certificate.
  StartedServer fourth(TestServerParams(dir.path()));
  ASSERT_EQ(fourth.Outcome, S::Running);
  EXPECT_EQ(fourth.Server->certificate()->Sha256Thumbprint(),
            third.Server->certificate()->Sha256Thumbprint());
  fourth.Stop();
}

TEST(VorlenServerStartTest, PortInUseStopsStartUpThenShutsDown) {
  TempDir dir;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the initialisation, so the system picks a free port. getsockname then
  // writes the chosen port back into addr.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  auto params = TestServerParams(dir.path());
  // The port in addr is in network byte order and ServerPort takes a plain number, hence ntohs.
  // The socket stays open until the start has ended; closed earlier, it would let the server get
  // the port.
  params.ServerPort = ntohs(addr.sin_port);
  StartedServer s(params);
  ::close(fd);
  EXPECT_EQ(s.Outcome, S::Offline);
  auto reports = s.Recorder.Reports();
  // Guards the iterator arithmetic below, since end() - 3 is undefined on a shorter list. Only the
  // tail is compared, which leaves the progress reports before the failure open.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ((std::vector<StatusReport>(reports.end() - 3, reports.end())),
            (std::vector<StatusReport>{{S::ErrorInitializing, "Failed to create TCP channel"},
                                       {S::ShuttingDown, std::nullopt},
                                       {S::Offline, std::nullopt}}));
  // Files written before the failure stay.
  EXPECT_TRUE(fs::exists(dir / "VORLEN/VorlenServer.json"));
}

// Each stored file that exists but does not read stops start-up with its text; the file is kept
// aside under a new name, never replaced.
TEST(VorlenServerStartTest, DamagedStoredFileIsMovedAsideAndStopsStartUp) {
  // Text is the message expected with ErrorInitializing when File is damaged; each file has its
  // own, so a wrong one shows which load failed.
  struct Case {
    const char* File;
    const char* Text;
  } cases[] = {
      {"VorlenServer.json", "Error while loading configuration"},
      {"UserDatabase.json", "Error while loading User database"},
      {"FileServerDatabase.json", "Error while loading file server database"},
      {"Rules.json", "Error while loading server rules"},
      {"RepositoryMaps.json", "Error while loading repository maps"},
  };
  TempDir dir;
  const fs::path base = StartedOnce(dir.path());
  ASSERT_FALSE(base.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // The good content is kept and written back at the end of the round, so each start meets
    // exactly one damaged file.
    const std::string good = ReadFile(base / c.File);
    WriteFile(base / c.File, "{ damaged");
    StartedServer s(TestServerParams(dir.path()));
    EXPECT_EQ(s.Outcome, S::Offline);
    EXPECT_EQ(s.Recorder.MessageOf(S::ErrorInitializing), c.Text);
    EXPECT_FALSE(fs::exists(base / c.File));
    int aside = 0;
    // FileNames returns a finished set, so removing files inside the loop does not disturb the
    // iteration.
    for (const auto& name : FileNames(base)) {
      if (name.starts_with(std::string(c.File) + ".corrupt-")) {
        ++aside;
        EXPECT_EQ(ReadFile(base / name), "{ damaged");
        fs::remove(base / name);
      }
    }
    // Exactly one copy: none would mean the damaged text was lost, two that it was moved more than
    // once.
    EXPECT_EQ(aside, 1);
    WriteFile(base / c.File, good);
  }
  // A start with all five files restored shows that the failures came from the damage and left
  // nothing behind that blocks the server.
  StartedServer repaired(TestServerParams(dir.path()));
  EXPECT_EQ(repaired.Outcome, S::Running);
}

// A missing file is read from its backup copy; without one, start-up stops.
TEST(VorlenServerStartTest, MissingConfigurationIsReadFromItsBackup) {
  TempDir dir;
  const fs::path base = StartedOnce(dir.path());
  ASSERT_FALSE(base.empty());
  // Renaming leaves the backup as the one copy of the configuration.
  fs::rename(base / "VorlenServer.json", base / "VorlenServer.json.backup");
  {
    StartedServer s(TestServerParams(dir.path()));
    EXPECT_EQ(s.Outcome, S::Running);
  }
  // fs::remove returns false for a file that does not exist, so this works whether or not the last
  // start wrote the configuration again.
  fs::remove(base / "VorlenServer.json");
  fs::remove(base / "VorlenServer.json.backup");
  // On an empty location a missing configuration is created, as the first test shows. Here the
  // other stored files are still present, and the server stops instead of taking a new identity.
  StartedServer s(TestServerParams(dir.path()));
  EXPECT_EQ(s.Outcome, S::Offline);
  EXPECT_EQ(s.Recorder.MessageOf(S::ErrorInitializing), "Error while loading configuration");
}

TEST(VorlenServerStartTest, AnotherKeysSecretStopsStartUpAndLeavesTheKeysInPlace) {
  TempDir dir;
  const fs::path base = StartedOnce(dir.path());
  ASSERT_FALSE(base.empty());
  const std::string keys = ReadFile(base / "keys");
  ::setenv(kKeysPassphraseEnvironmentVariable, GenerateKeysPassphrase().c_str(), 1);
  {
    // keys.passphrase still holds the right secret, so the failure shows that the environment
    // variable takes precedence over the file.
    StartedServer s(TestServerParams(dir.path()));
    EXPECT_EQ(s.Outcome, S::Offline);
    EXPECT_EQ(s.Recorder.MessageOf(S::ErrorInitializing), "Error while loading user keys");
  }
  ::unsetenv(kKeysPassphraseEnvironmentVariable);
  // Compared byte for byte: keys is neither moved aside nor rewritten when it does not open,
  // because the right secret can still read it later.
  EXPECT_EQ(ReadFile(base / "keys"), keys);
  // The same happens without the secret's file; with it back, the server starts.
  const std::string secret = ReadFile(base / "keys.passphrase");
  // The first start creates a secret when there is none. With keys already stored, a new secret
  // could not open them, so the start has to fail.
  fs::remove(base / "keys.passphrase");
  {
    StartedServer s(TestServerParams(dir.path()));
    EXPECT_EQ(s.Recorder.MessageOf(S::ErrorInitializing), "Error while loading user keys");
  }
  WriteFile(base / "keys.passphrase", secret);
  StartedServer s(TestServerParams(dir.path()));
  EXPECT_EQ(s.Outcome, S::Running);
}

// Without a stored sequence the ids start above every changelist and stash on disk.
TEST(VorlenServerStartTest, IdSequenceStartsAboveTheStoredChangeListsAndStashes) {
  TempDir dir;
  const fs::path base = StartedOnce(dir.path());
  ASSERT_FALSE(base.empty());
  WriteFile(base / "Repos/Game/Game.json", R"({"Name": "Game", "Branches": [{"Name": "main"}]})");
  // The changelist's content is empty, so its id can come only from the path: 56789 lies under
  // 56/567, its first two and first three digits.
  WriteFile(base / "Repos/Game/Branches/main/ChangeLists/56/567/56789.json", "{}");
  // Both the stash and its earlier revision carry ids, 1200 and 2000. The highest id on disk is
  // still the changelist's 56789, so the next free one is 56790.
  WriteFile(base / "Stashes/66666666-6666-6666-6666-666666666666.json",
            R"({"GUID": "66666666-6666-6666-6666-666666666666", "Id": 1200,
                "PreviousRevisions": [{"GUID": "77777777-7777-7777-7777-777777777777", "Id": 2000}]})");
  // A stored sequence counts only if it is ahead: 3000 is raised to 56790, while 90000 is kept
  // although no id on disk comes near it.
  struct Case {
    const char* Name;
    std::optional<std::string> Sequence;
    uint64_t Expected;
  } cases[] = {
      {"no sequence", std::nullopt, 56790},
      {"sequence behind", "{\"NextAvailableId\": 3000}", 56790},
      {"sequence ahead", "{\"NextAvailableId\": 90000}", 90000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(base / "ServerIdSequence.json");
    if (c.Sequence) WriteFile(base / "ServerIdSequence.json", *c.Sequence);
    StartedServer s(TestServerParams(dir.path()));
    ASSERT_EQ(s.Outcome, S::Running);
    EXPECT_EQ(s.Server->RepositoryDescriptions().size(), 1u);
    // Read before an id is drawn, so it shows what start-up itself wrote.
    EXPECT_EQ(ReadFile(base / "ServerIdSequence.json"),
              "{\n  \"NextAvailableId\": " + std::to_string(c.Expected) + "\n}");
    // Each call returns the current value and moves on by one: 56790, then 56791 in the first
    // case. File operation ids have a counter of their own, which begins at 1 on each of these
    // starts.
    EXPECT_EQ(*s.Server->ObtainNextAvailableServerId(), c.Expected);
    EXPECT_EQ(*s.Server->ObtainNextAvailableServerId(), c.Expected + 1);
    EXPECT_EQ(s.Server->ObtainNextAvailableFileOpId(), 1);
  }
}

TEST(VorlenServerStartTest, LocationThatCannotBeCreatedStopsStartUp) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating file/servers fails whatever
  // rights the test runs with.
  WriteFile(dir / "file", "x");
  auto params = TestServerParams(dir / "file/servers");
  StartedServer s(params);
  EXPECT_EQ(s.Outcome, S::Offline);
  // What follows the prefix is the system's own error text, so it is left out of the comparison.
  const std::string prefix =
      "Failed to create directory for server location '" + params.ServerLocation + "', Exceotion: ";
  EXPECT_TRUE(s.Recorder.MessageOf(S::ErrorInitializing).value_or("").starts_with(prefix))
      << *s.Recorder.MessageOf(S::ErrorInitializing);
}

// The configured certificate: an encrypted reference under the machine name's key.
std::vector<uint8_t> EncryptedReference(const CertificateReference& ref) {
  auto key = Crypto::GenerateVorlenKey(Utils::GetMachineName());
  auto bytes = Crypto::EncryptObject(ref, *key, /*compress=*/true);
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::vector<uint8_t>());
}

TEST(VorlenServerStartTest, ConfiguredCertificateIsUsedOrItsErrorStopsStartUp) {
  TempDir dir;
  // A PKCS#12 file with server authentication, and a PEM certificate without any extended usage.
  auto good = Certificate::CreateSelfSigned("vscm-test-server");
  ASSERT_TRUE(good.ok());
  auto pfx = good->ExportPkcs12("pw");
  ASSERT_TRUE(pfx.ok());
  WriteFile(dir / "server.pfx", std::string(pfx->begin(), pfx->end()));
  // Made with the openssl command line tool, which must be installed. -nodes leaves the key
  // unencrypted, so nothing prompts for a password.
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=plain -days 2 -keyout " +
      (dir / "plain.key").string() + " -out " + (dir / "plain.pem").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  CertificateReference from_file;
  from_file.CertificateSource = CertificateReference::Source::File;
  from_file.CertificateFileLocation = (dir / "server.pfx").string();
  from_file.CertificateFilePassword = "pw";
  // Copied from from_file to keep the File source; the password is cleared because the PEM file
  // has none.
  CertificateReference no_usage = from_file;
  no_usage.CertificateFileLocation = (dir / "plain.pem").string();
  no_usage.CertificateFilePassword.reset();
  CertificateReference unknown_thumbprint;
  unknown_thumbprint.CertificateSource = CertificateReference::Source::Store;
  unknown_thumbprint.CertificateStoreThumbprint = std::string(40, 'A');
  CertificateReference expected_error = unknown_thumbprint;
  // Loading the same reference here yields the error text the server is expected to report, so the
  // wording is not repeated in the test.
  expected_error.LoadX509Certificate();
  ASSERT_FALSE(expected_error.LoadError.empty());

  // A case without Error must reach Running. The last one has neither Error nor Thumbprint: 64
  // bytes that do not decrypt are passed over, and the server starts with some other certificate
  // fit for server authentication.
  struct Case {
    const char* Name;
    std::optional<std::vector<uint8_t>> Parameter;
    std::optional<std::string> Error;  // none: starts
    std::optional<std::string> Thumbprint;
  } cases[] = {
      {"file", EncryptedReference(from_file), std::nullopt, good->Sha256Thumbprint()},
      {"no server usage", EncryptedReference(no_usage),
       "Certificate requires Server Authentication usage", std::nullopt},
      {"store thumbprint not found", EncryptedReference(unknown_thumbprint),
       expected_error.LoadError, std::nullopt},
      {"does not decrypt", std::vector<uint8_t>(64, 7), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new location for each case, so no certificate stored by an earlier case can be picked up.
    TempDir location;
    auto params = TestServerParams(location.path());
    params.ServerCertificate = c.Parameter;
    StartedServer s(params);
    if (c.Error) {
      EXPECT_EQ(s.Outcome, S::Offline);
      EXPECT_EQ(s.Recorder.MessageOf(S::ErrorInitializing), c.Error);
      continue;
    }
    ASSERT_EQ(s.Outcome, S::Running);
    if (c.Thumbprint) {
      EXPECT_EQ(s.Server->certificate()->Sha256Thumbprint(), *c.Thumbprint);
    }
    EXPECT_TRUE(s.Server->certificate()->CanBeUsedForServerAuth());
  }
}

// A stand-in that records what it was given, reports progress, and fails when told to.
class RecordingFileServer : public DefaultFileServer {
 public:
  struct Seen {
    DefaultFileServerParams Params;
    bool Stopped = false;
  };
  RecordingFileServer(std::shared_ptr<Seen> seen, bool succeed) : seen_(seen), succeed_(succeed) {}
  bool Initialize(const DefaultFileServerParams& params) override {
    // Stored before the result is returned, so the parameters can be checked after a failed start
    // as well.
    seen_->Params = params;
    params.Progress("loading");
    return succeed_;
  }
  void Shutdown() override { seen_->Stopped = true; }
  bool IsRunning() const override { return false; }

 private:
  std::shared_ptr<Seen> seen_;
  bool succeed_;
};

TEST(VorlenServerStartTest, DefaultFileServerIsStartedWithThePinnedServerThumbprint) {
  for (bool succeed : {true, false}) {
    SCOPED_TRACE(succeed);
    TempDir dir;
    auto seen = std::make_shared<RecordingFileServer::Seen>();
    testing_util::StatusRecorder recorder;
    VorlenServerOptions options;
    // The factory captures by reference. That holds because seen and succeed are declared before
    // the server and so outlive it, as does the recorder.
    options.DefaultFileServer = [&] {
      return std::make_unique<RecordingFileServer>(seen, succeed);
    };
    auto server = std::make_unique<VorlenServer>(options);
    server->add_OnStatusChanged(recorder.Handler());
    auto params = TestServerParams(dir.path());
    params.DefaultFileServerPort = 18667;
    server->Initialize(params);
    const S outcome = recorder.WaitForStartOutcome();
    const auto reports = recorder.Reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        StatusReport{S::Initializing, "FS-DEFAULT: loading"}),
              reports.end());
    EXPECT_EQ(seen->Params.Name, "FS-DEFAULT");
    EXPECT_EQ(seen->Params.OwnEndPoint, "localhost:18667");
    EXPECT_EQ(seen->Params.Location, params.DefaultFileServerLocation);
    EXPECT_FALSE(seen->Params.Password.empty());
    EXPECT_TRUE(seen->Params.OwnCertificate);
    if (succeed) {
      ASSERT_EQ(outcome, S::Running);
      // ServerPort was 0, so this is the port the listener really got: it must be open before the
      // file server is given its parameters.
      EXPECT_EQ(seen->Params.ServerEndPoint, "localhost:" + std::to_string(server->ListenerPort()));
      EXPECT_EQ(seen->Params.ServerSha256Thumbprint, server->certificate()->Sha256Thumbprint());
      // The file server logs in with the fresh password's key.
      EXPECT_EQ(server->GetUserKey(kFsDefaultId)->DerivedBytes,
                Crypto::GenerateVorlenKey(seen->Params.Password)->DerivedBytes);
      // The waiting form of Shutdown returns after the end sequence, so Stopped can be read
      // directly.
      server->Shutdown(true);
      EXPECT_TRUE(seen->Stopped);
    } else {
      EXPECT_EQ(outcome, S::Offline);
      EXPECT_EQ(recorder.MessageOf(S::ErrorInitializing),
                "Failed to initialize default file server (FS-DEFAULT)");
    }
  }
}

}  // namespace
}  // namespace vscm
