// Administration of file-server records through the real client against a real server: the
// administrator right, the account made and removed with each record, the bindings, the stored
// databases, and the push that tells the file servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>

#include "protocol/records/access_admin_records.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/upload_records.h"
#include "tests/server/admin/admin_test_util.h"

namespace vscm {
namespace {

// Sends file-server record requests over live logged-in connections, mostly as "root", and checks
// each outcome in several independent places: the answer's code, the JSON files read back from
// disk, the process log, and the events the fixture's dispatch hook recorded. The stored state is
// seeded before the server starts, so "FS-ORPHAN" is part of what the server loads. The helpers
// re-read the files on each call, so a test has to fetch a new copy after a change. Info builds
// the records both for seeding and for the requests.
FileServerInfo Info(const std::string& name, std::vector<std::string> endpoints = {"fs:8669"},
                    bool backup = false) {
  FileServerInfo info;
  info.Name = name;
  info.Endpoints = std::move(endpoints);
  info.BackupServer = backup;
  return info;
}

class FileServerAdminTest : public testing_util::SettingsAdminTest {
 protected:
  // "FS-ORPHAN" has a record but no account, as a database edited by hand would.
  void Seed(ServerState& state) override {
    ASSERT_TRUE(state.store().file_server_database().AddFileServer(Info("FS-ORPHAN")).IsOk());
    // The state that SetUp passes in is closed before the server starts on the same folder, so
    // only what is saved here reaches the server.
    ASSERT_TRUE(state.store().SaveFileServerDatabase());
  }
  // Parses the file anew on each call; a copy taken earlier does not follow later requests. A file
  // that does not parse fails the test and gives an empty database.
  FileServerDatabase StoredDatabase() {
    return StoredRecord<FileServerDatabase>(paths_.FileServerDatabase);
  }
  UserDatabase StoredUsers() {
    UserDatabase db = StoredRecord<UserDatabase>(paths_.UserDatabase);
    db.Initialize();
    return db;
  }
  // The default password is also the literal that the account test signs in with and searches the
  // log for, so the two must change together.
  ResultCode Create(VorlenClient& client, const FileServerInfo& info,
                    const std::string& password = "fs-secret-1") {
    return Send(client, CreateFSInfoRequest(info, password));
  }
  // Acts as "root" in each call, so the administrator check is not exercised through this helper;
  // the first test sends that request as "alice" itself.
  ResultCode Bind(const std::string& fs, const std::string& repository, FileServerAccess access) {
    return Send(*root_, SetFSAccessToRepositoryRequest(fs, repository, access));
  }
  // The file servers a client is told for the repository.
  std::vector<std::string> ServersOf(const std::string& repository) {
    auto r = testing_util::Ask<GetRepositoryFSInfoResult>(*root_->Connection(),
                                                          GetRepositoryFSInfoRequest(repository));
    // Keeps the order of the answer, which the callers compare. A failed request or an answer
    // without a list gives an empty vector, not a test failure.
    std::vector<std::string> names;
    if (r && r->FileServers) {
      for (const auto& fs : *r->FileServers) names.push_back(fs.Name.value_or(""));
    }
    return names;
  }
  // Counts over the whole life of the fixture, since nothing clears the recorded events. Events()
  // returns a copy made under the lock, so the count itself needs none.
  size_t FsdbEvents() {
    auto events = Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), "FSDBChanged"));
  }
};

TEST_F(FileServerAdminTest, OnlyServerAdministratorsChangeRecordsButAnyUserReadsThem) {
  const std::string before = Text(paths_.FileServerDatabase);
  const std::string users_before = Text(paths_.UserDatabase);
  // Held by the base type so that one loop can send them all; typeid on the dereferenced pointer
  // still names the actual request in a failure message.
  std::vector<std::unique_ptr<Record>> all;
  all.push_back(std::make_unique<CreateFSInfoRequest>(Info("FS-2"), "fs-secret-1"));
  // Update, bind and delete name a record that exists, so a refusal can only come from the missing
  // right and not from an unknown name.
  all.push_back(std::make_unique<UpdateFSInfoRequest>(Info("FS-ORPHAN", {"evil:1234"})));
  all.push_back(std::make_unique<SetFSAccessToRepositoryRequest>("FS-ORPHAN", "Proj",
                                                                 FileServerAccess::Primary));
  all.push_back(std::make_unique<DeleteFSInfoRequest>("FS-ORPHAN"));
  for (const auto& request : all) {
    EXPECT_EQ(Send(*alice_, *request), ResultCode::AdminError) << typeid(*request).name();
  }
  // Whole file contents are compared, so a partial write by any of the four requests would show.
  EXPECT_EQ(Text(paths_.FileServerDatabase), before);
  EXPECT_EQ(Text(paths_.UserDatabase), users_before);
  EXPECT_EQ(FsdbEvents(), 0u);

  auto read = alice_->GetFSDatabase();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Code, ResultCode::Ok);
  auto parsed =
      Utils::DeserializeFromJsonString<FileServerDatabase>(read->jsonFSDatabase.value_or(""));
  ASSERT_TRUE(parsed);
  EXPECT_NE(parsed->GetFileServerInfo("FS-DEFAULT"), nullptr);
  EXPECT_NE(parsed->GetFileServerInfo("FS-ORPHAN"), nullptr);
}

TEST_F(FileServerAdminTest, RecordComesWithItsAccountAndGoesWithIt) {
  ASSERT_EQ(Create(*root_, Info("FS-2", {"fs2.example:8669"}, true)), ResultCode::Ok);
  FileServerDatabase stored = StoredDatabase();
  ASSERT_NE(stored.GetFileServerInfo("FS-2"), nullptr);
  EXPECT_TRUE(stored.GetFileServerInfo("FS-2")->BackupServer);
  EXPECT_EQ(stored.GetFileServerInfo("FS-2")->Endpoints,
            std::vector<std::string>{"fs2.example:8669"});
  // The account pointer below points into this copy, so the copy has to stay alive as long as the
  // pointer is used.
  const UserDatabase users = StoredUsers();
  const User* account = users.FindUserByName("FS-2");
  ASSERT_NE(account, nullptr);
  EXPECT_TRUE(UserDatabase::IsUserAFileServer(account));
  // The account signs in with the record's password, and the password is nowhere in the log.
  EXPECT_TRUE(Client("FS-2", "fs-secret-1")->IsConnectionOpened());
  EXPECT_NE(LogText().find("User 'root' created file server info 'FS-2'"), std::string::npos);
  EXPECT_EQ(LogText().find("fs-secret-1"), std::string::npos);

  // An update replaces the whole record: Info leaves backup at false here, so the flag set at
  // creation must be gone afterwards, along with the old endpoint.
  ASSERT_EQ(Send(*root_, UpdateFSInfoRequest(Info("FS-2", {"a.example:1", "b.example:2"}))),
            ResultCode::Ok);
  stored = StoredDatabase();
  EXPECT_EQ(stored.GetFileServerInfo("FS-2")->Endpoints,
            (std::vector<std::string>{"a.example:1", "b.example:2"}));
  EXPECT_FALSE(stored.GetFileServerInfo("FS-2")->BackupServer);

  // Gives the deletion below a binding to clean up.
  ASSERT_EQ(Bind("FS-2", "Proj", FileServerAccess::Secondary), ResultCode::Ok);
  ASSERT_EQ(Send(*root_, DeleteFSInfoRequest("FS-2")), ResultCode::Ok);
  stored = StoredDatabase();
  EXPECT_EQ(stored.GetFileServerInfo("FS-2"), nullptr);
  // The repository's own binding record stays after the deletion; only the entry of "FS-2" in it
  // is gone.
  ASSERT_NE(stored.GetFileServerRepositoryBindings("Proj"), nullptr);
  EXPECT_EQ(stored.GetFileServerRepositoryBindings("Proj")->AccessPerFS.Find("FS-2"), nullptr);
  EXPECT_EQ(StoredUsers().FindUserByName("FS-2"), nullptr);
  // Starts as Ok so that the check below fails if the login attempt never reports a code.
  ResultCode login = ResultCode::Ok;
  testing_util::LogInClient(server(), "FS-2", "fs-secret-1", &login);
  EXPECT_NE(login, ResultCode::Ok);
  EXPECT_NE(LogText().find("User 'root' deleted file server info 'FS-2'"), std::string::npos);
  // Create, update, bind and delete each told the file servers.
  EXPECT_EQ(FsdbEvents(), 4u);
}

TEST_F(FileServerAdminTest, RefusalsLeaveTheStoredDatabasesAlone) {
  // A name that is already a user's: refused before anything is made.
  const std::string users_before = Text(paths_.UserDatabase);
  EXPECT_EQ(Create(*root_, Info("alice")), ResultCode::UserAlreadyExists);
  EXPECT_EQ(Text(paths_.UserDatabase), users_before);
  EXPECT_EQ(StoredDatabase().GetFileServerInfo("alice"), nullptr);
  // A record without an account: the account is made, the record refused.
  EXPECT_EQ(Create(*root_, Info("FS-ORPHAN")), ResultCode::FileServerAlreadyExists);
  EXPECT_NE(StoredUsers().FindUserByName("FS-ORPHAN"), nullptr);

  // Taken after the two refused creations, because the cases below must leave the file exactly as
  // it is now. The users file is not compared again, since the orphan has just gained an account.
  const std::string before = Text(paths_.FileServerDatabase);
  // Owning the request makes a case move-only. A plain array can be filled from temporaries, while
  // a vector's initializer list would have to copy them.
  struct Case {
    std::unique_ptr<Record> request;
    ResultCode code;
  };
  Case cases[] = {
      {std::make_unique<DeleteFSInfoRequest>("FS-DEFAULT"), ResultCode::FileServerCannotBeDeleted},
      {std::make_unique<DeleteFSInfoRequest>("FS-NONE"), ResultCode::FileServerDoesNotExist},
      {std::make_unique<UpdateFSInfoRequest>(Info("FS-NONE")), ResultCode::FileServerDoesNotExist},
      {std::make_unique<SetFSAccessToRepositoryRequest>("FS-NONE", "Proj",
                                                        FileServerAccess::Primary),
       ResultCode::FileServerDoesNotExist},
      // Names that would be folders of their own.
      {std::make_unique<CreateFSInfoRequest>(Info(".."), "fs-secret-1"),
       ResultCode::FailedParameterValidation},
      {std::make_unique<CreateFSInfoRequest>(Info("FS."), "fs-secret-1"),
       ResultCode::FailedParameterValidation},
      {std::make_unique<DeleteFSInfoRequest>("."), ResultCode::FailedParameterValidation},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(*root_, *c.request), c.code) << typeid(*c.request).name();
  }
  EXPECT_EQ(Text(paths_.FileServerDatabase), before);
  // The names "." and ".." must not have been turned into paths that reach the server's base
  // folder.
  EXPECT_TRUE(std::filesystem::exists(paths_.Base));
}

TEST_F(FileServerAdminTest, OnePrimaryPerRepositoryAndBindingsNeedNoRepository) {
  ASSERT_EQ(Create(*root_, Info("FS-2", {"fs2.example:8669"})), ResultCode::Ok);
  ASSERT_EQ(Create(*root_, Info("FS-3", {"fs3.example:8669"})), ResultCode::Ok);
  ASSERT_EQ(Bind("FS-2", "Proj", FileServerAccess::Primary), ResultCode::Ok);
  EXPECT_EQ(Bind("FS-3", "Proj", FileServerAccess::Primary),
            ResultCode::FileServerPrimaryAccessAlreadyTaken);
  // The same server and repository are accepted with another role, so the refusal above was about
  // the primary role being taken, not about "FS-3".
  EXPECT_EQ(Bind("FS-3", "Proj", FileServerAccess::Secondary), ResultCode::Ok);
  // No repository "Later" is ever created; the binding is stored under the bare name all the same.
  EXPECT_EQ(Bind("FS-3", "Later", FileServerAccess::Backup), ResultCode::Ok);
  EXPECT_NE(LogText().find("User 'root' granted file server access 'Secondary' to repository "
                           "'Proj'"),
            std::string::npos);

  const FileServerDatabase stored = StoredDatabase();
  ASSERT_NE(stored.GetFileServerRepositoryBindings("Later"), nullptr);
  EXPECT_EQ(*stored.GetFileServerRepositoryBindings("Later")->AccessPerFS.Find("FS-3"),
            FileServerAccess::Backup);
  EXPECT_EQ(stored.GetFileServerRepositoryBindings("Proj")->GetPrimaryFSName(), "FS-2");
  // What clients are told for the repository follows the bindings, primary first.
  EXPECT_EQ(ServersOf("Proj"), (std::vector<std::string>{"FS-2", "FS-3"}));

  // Deleting the primary frees the role for another.
  ASSERT_EQ(Send(*root_, DeleteFSInfoRequest("FS-2")), ResultCode::Ok);
  // "FS-3" was Secondary until now. The new role replaces the old one, so the list below names it
  // once and not twice.
  EXPECT_EQ(Bind("FS-3", "Proj", FileServerAccess::Primary), ResultCode::Ok);
  EXPECT_EQ(ServersOf("Proj"), std::vector<std::string>{"FS-3"});
}

TEST_F(FileServerAdminTest, ABindingReachesTheTableOfConnectedFileServers) {
  // The in-process file server registers on its own once the server runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms for at most 30 seconds. The assertion after the loop tells a registration
  // from a timeout, since the loop ends on either.
  while (!server().file_servers().GetFSConnectionByName("FS-DEFAULT") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(server().file_servers().GetFSConnectionByName("FS-DEFAULT"));
  // Asks the live table again on every call, so each check sees the roles of that moment and not
  // an earlier answer.
  auto roles = [&] { return server().file_servers().GetFSConnectionsForRepository("Proj"); };
  ASSERT_TRUE(roles());
  EXPECT_TRUE(roles()->SecondaryFSNames.empty());

  ASSERT_EQ(Bind("FS-DEFAULT", "Proj", FileServerAccess::Secondary), ResultCode::Ok);
  // Checked without waiting: the table must already hold the new role when the answer to the bind
  // arrives.
  EXPECT_EQ(roles()->SecondaryFSNames, std::vector<std::string>{"FS-DEFAULT"});
  ASSERT_EQ(Bind("FS-DEFAULT", "Proj", FileServerAccess::NoAccess), ResultCode::Ok);
  EXPECT_TRUE(roles()->SecondaryFSNames.empty());
  // NoAccess is kept as a binding, not removed.
  EXPECT_EQ(
      *StoredDatabase().GetFileServerRepositoryBindings("Proj")->AccessPerFS.Find("FS-DEFAULT"),
      FileServerAccess::NoAccess);
}

}  // namespace
}  // namespace vscm
