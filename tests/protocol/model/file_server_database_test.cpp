/*
 * Checks the file server database: its stored text, the registering and updating of servers, and
 * the access each server has to a repository. Servers and repository bindings are two separate
 * lists joined by server name, so the tests follow what a change to one does to the other. Order
 * matters throughout, since servers, bindings and the entries within a binding are compared in the
 * order they were added. The fixture starts each test with three registered servers and no
 * bindings.
 */
#include "protocol/model/file_server_database.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/data_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm {
namespace {

using golden::kTwoServers;

using testing::ExpectReadFails;
using testing::ExpectRoundTrip;
using testing::ReadJson;
using testing::WriteJson;

FileServerInfo Info(std::string name, std::vector<std::string> endpoints = {},
                    bool backup = false) {
  FileServerInfo info;
  info.Name = std::move(name);
  info.Endpoints = std::move(endpoints);
  info.BackupServer = backup;
  return info;
}

TEST(FileServerDatabaseStoredTest, GoldenTexts) {
  EXPECT_EQ(WriteJson(FileServerDatabase(), true),
            "{\n  \"FileServers\": [],\n  \"RepositoryBindings\": []\n}");

  // The calls are made in the order of the golden text. Tools gets `fs-east` before `FS-DEFAULT`,
  // so its map lists them that way round, opposite to the registration order. The numbers written
  // are 0 for NoAccess, 1 for Backup, 2 for Secondary and 3 for Primary.
  FileServerDatabase db;
  ASSERT_TRUE(db.AddFileServer(Info("FS-DEFAULT", {"buildhost:8667"})).IsOk());
  ASSERT_TRUE(
      db.AddFileServer(Info("fs-east", {"east1.example.com:8669", "10.1.2.3:8669"}, true)).IsOk());
  using A = FileServerAccess;
  ASSERT_TRUE(db.SetFileServerAccessToRepository("FS-DEFAULT", "Game", A::Primary).IsOk());
  ASSERT_TRUE(db.SetFileServerAccessToRepository("fs-east", "Game", A::Secondary).IsOk());
  ASSERT_TRUE(db.SetFileServerAccessToRepository("fs-east", "Tools", A::NoAccess).IsOk());
  ASSERT_TRUE(db.SetFileServerAccessToRepository("FS-DEFAULT", "Tools", A::Backup).IsOk());
  EXPECT_EQ(WriteJson(db, true), kTwoServers);
  ExpectRoundTrip<FileServerDatabase>(kTwoServers);
}

TEST(FileServerDatabaseStoredTest, ReadingRules) {
  // The member is found although its name is in lower case, and it is written back as `Name`.
  auto info = ReadJson<FileServerInfo>(R"({"name":"x"})");
  EXPECT_TRUE(info.Endpoints.empty());
  EXPECT_EQ(WriteJson(info), R"({"Name":"x","Endpoints":[]})");

  // Map keys keep their case: only member names of records match without regard to it.
  auto b = ReadJson<FileServerRepositoryBindings>(R"({"accessperfs":{"fs":1,"FS":3,"fs":2}})");
  // The text has three keys, but `fs` occurs twice. The later value 2 replaces the 1 and the key
  // keeps its first place, so the map is written as `fs`, then `FS`.
  ASSERT_EQ(b.AccessPerFS.size(), 2u);
  EXPECT_EQ(*b.AccessPerFS.Find("fs"), FileServerAccess::Secondary);
  EXPECT_EQ(b.GetPrimaryFSName(), "FS");
  EXPECT_EQ(WriteJson(b), R"({"AccessPerFS":{"fs":2,"FS":3}})");

  // Access levels are read as numbers only; the name of a level fails the read.
  ExpectReadFails<FileServerRepositoryBindings>(R"({"AccessPerFS":{"a":"Primary"}})");
}

class FileServerDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of registration matters to the tests, which reach `fs-b` by index 1 and erase from
    // the front of the list.
    for (const char* name : {"fs-a", "fs-b", "fs-c"}) {
      ASSERT_TRUE(db_.AddFileServer(Info(name, {std::string(name) + ":1"})).IsOk());
    }
  }
  VorlenResult Set(const char* fs, const char* repo, FileServerAccess access) {
    return db_.SetFileServerAccessToRepository(fs, repo, access);
  }
  FileServerDatabase db_;
};

TEST_F(FileServerDatabaseTest, AddAndUpdate) {
  EXPECT_EQ(db_.AddFileServer(Info("fs-a")).Code, ResultCode::FileServerAlreadyExists);
  EXPECT_TRUE(db_.AddFileServer(Info("FS-A")).IsOk());  // names compare exactly
  // The refused duplicate added nothing: three servers from the fixture and `FS-A` make four.
  EXPECT_EQ(db_.FileServers.size(), 4u);
  for (const char* unsafe : {"..", "fs.", "fs ", ""}) {
    EXPECT_EQ(db_.AddFileServer(Info(unsafe)).Code, ResultCode::InvalidParameters) << unsafe;
  }
  // A server whose Name was never set is refused with the same code as one with an empty name.
  EXPECT_EQ(db_.AddFileServer(FileServerInfo()).Code, ResultCode::InvalidParameters);

  EXPECT_EQ(db_.UpdateFileServerInfo(Info("fs-x", {"h:2"})).Code,
            ResultCode::FileServerDoesNotExist);
  EXPECT_EQ(db_.GetFileServerInfo("fs-a")->Endpoints, std::vector<std::string>{"fs-a:1"});
  ASSERT_TRUE(db_.UpdateFileServerInfo(Info("fs-b", {"h:2", "h:3"}, true)).IsOk());
  // An update replaces the entry where it stands, so `fs-b` is still at index 1 with its new
  // endpoints and backup flag.
  EXPECT_EQ(db_.FileServers[1].Name, "fs-b");
  EXPECT_EQ(db_.FileServers[1].Endpoints, (std::vector<std::string>{"h:2", "h:3"}));
  EXPECT_TRUE(db_.FileServers[1].BackupServer);
}

TEST_F(FileServerDatabaseTest, AccessTable) {
  using A = FileServerAccess;
  // The rows are steps on one database, not independent cases: each builds on the access left by
  // the rows before it. Reordering or removing a row changes what the later ones should give.
  struct Case {
    const char* fs;
    const char* repo;
    A access;
    ResultCode want;
    const char* primary_after;  // of "Game"
  } cases[] = {
      {"fs-x", "Game", A::Primary, ResultCode::FileServerDoesNotExist, nullptr},
      {"fs-a", "Game", A::Primary, ResultCode::Ok, "fs-a"},
      {"fs-a", "Game", A::Primary, ResultCode::Ok, "fs-a"},  // again: still fine
      {"fs-b", "Game", A::Primary, ResultCode::FileServerPrimaryAccessAlreadyTaken, "fs-a"},
      {"fs-b", "Game", A::Secondary, ResultCode::Ok, "fs-a"},
      {"fs-c", "Game", A::Backup, ResultCode::Ok, "fs-a"},
      {"fs-b", "Other", A::Primary, ResultCode::Ok, "fs-a"},  // another repository
      // Moving the primary takes two steps.
      {"fs-a", "Game", A::NoAccess, ResultCode::Ok, nullptr},
      {"fs-b", "Game", A::Primary, ResultCode::Ok, "fs-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fs) + " " + c.repo);
    EXPECT_EQ(Set(c.fs, c.repo, c.access).Code, c.want);
    const FileServerRepositoryBindings* game = db_.GetFileServerRepositoryBindings("Game");
    // The bindings are looked up anew after each step and may be null while Game has none, which
    // counts as having no primary.
    std::optional<std::string> primary = game ? game->GetPrimaryFSName() : std::nullopt;
    EXPECT_EQ(primary,
              c.primary_after ? std::optional<std::string>(c.primary_after) : std::nullopt);
  }
  // NoAccess stays in the map.
  EXPECT_EQ(db_.GetFileServerRepositoryBindings("Game")->AccessPerFS.size(), 3u);
  EXPECT_EQ(db_.RepositoryBindings.size(), 2u);
  EXPECT_EQ(db_.GetFileServerRepositoryBindings("game"), nullptr);
}

TEST_F(FileServerDatabaseTest, FetchAndDelete) {
  using A = FileServerAccess;
  // The servers are bound in the order c, b, a, the reverse of their registration, so that the
  // result shows which order the fetch follows. `fs-b` is only a Backup and is left out, which
  // gives two servers from three entries.
  ASSERT_TRUE(Set("fs-c", "Game", A::Secondary).IsOk());
  ASSERT_TRUE(Set("fs-b", "Game", A::Backup).IsOk());
  ASSERT_TRUE(Set("fs-a", "Game", A::Primary).IsOk());
  auto servers = db_.FetchAllFileServersForRepository("Game");
  ASSERT_TRUE(servers.has_value());
  ASSERT_EQ(servers->size(), 2u);
  EXPECT_EQ((*servers)[0].Name, "fs-c");  // binding order, not registration order
  EXPECT_EQ((*servers)[1].Name, "fs-a");
  // A repository without bindings gives no list at all, which callers can tell apart from an empty
  // list.
  EXPECT_FALSE(db_.FetchAllFileServersForRepository("Nothing").has_value());

  EXPECT_EQ(db_.DeleteFileServer("fs-x").Code, ResultCode::FileServerDoesNotExist);
  ASSERT_TRUE(db_.DeleteFileServer("fs-a").IsOk());
  const FileServerRepositoryBindings* game = db_.GetFileServerRepositoryBindings("Game");
  // Deleting a server also takes its entry out of the bindings. Game is left without a primary, no
  // other server moves up, and the three entries become two.
  EXPECT_FALSE(game->GetPrimaryFSName().has_value());
  EXPECT_EQ(game->AccessPerFS.size(), 2u);
  // A server that is bound but no longer registered is passed over.
  db_.FileServers.erase(db_.FileServers.begin());  // fs-b, bound as Backup
  // The Primary level is free again after the deletion, so `fs-c` can rise from Secondary. Its
  // entry is changed in place and stays first in the map.
  ASSERT_TRUE(Set("fs-c", "Game", A::Primary).IsOk());
  EXPECT_EQ(db_.FetchAllFileServersForRepository("Game")->size(), 1u);

  // A server added after a deletion takes the freed place in the map, as a re-read file would.
  ASSERT_TRUE(db_.AddFileServer(Info("fs-d")).IsOk());
  ASSERT_TRUE(Set("fs-d", "Game", A::Secondary).IsOk());
  EXPECT_EQ(WriteJson(*game),
            R"({"RepositoryName":"Game","AccessPerFS":{"fs-c":3,"fs-b":1,"fs-d":2}})");

  // The second call finds nothing to remove and does no harm. `game` points into the database and
  // must not be used after the first.
  db_.RemoveRepositoryBindings("Game");
  db_.RemoveRepositoryBindings("Game");
  EXPECT_TRUE(db_.RepositoryBindings.empty());
}

}  // namespace
}  // namespace vscm
