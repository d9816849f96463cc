// The server's table of registered file servers: roles per repository, re-registration, removal,
// and event delivery that survives a link whose connection is gone.
#include "server/fileservers/file_server_connections.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "protocol/records/file_server_link_records.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {

// Bindings that cover each role. R4 has none on purpose, and D is bound here but never registered
// by the tests.
FileServerDatabase Database() {
  FileServerDatabase db;
  auto bind = [&](const std::string& repo,
                  std::vector<std::pair<std::string, FileServerAccess>> a) {
    FileServerRepositoryBindings b;
    b.RepositoryName = repo;
    for (auto& [fs, access] : a) b.AccessPerFS.insert_or_assign(fs, access);
    db.RepositoryBindings.push_back(std::move(b));
  };
  using A = FileServerAccess;
  bind("R1", {{"A", A::Primary}, {"B", A::Secondary}, {"C", A::Backup}, {"E", A::NoAccess}});
  bind("R2", {{"B", A::Backup}, {"D", A::Primary}});
  bind("R3", {{"D", A::Secondary}});
  // Administration never allows two primaries; the table takes the later-registered one.
  bind("R5", {{"A", A::Primary}, {"C", A::Primary}});
  return db;
}

// The table keeps an entry for each name given here, so R4 gets an empty one although the database
// does not mention it.
const std::vector<std::string> kRepositories = {"R1", "R2", "R3", "R4", "R5"};

// The expected entry of one repository; an empty Primary means that no registered file server
// holds that role.
struct Row {
  std::string Repository;
  std::string Primary;
  std::vector<std::string> Secondary;
  std::vector<std::string> Backup;
};

// The name lists are compared in order. A failed ASSERT leaves only this helper, not the calling
// test, and the trace tells which repository it was.
void ExpectTable(const FileServerConnections& links, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Repository);
    auto entry = links.GetFSConnectionsForRepository(row.Repository);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->PrimaryFSName, row.Primary);
    EXPECT_EQ(entry->SecondaryFSNames, row.Secondary);
    EXPECT_EQ(entry->BackupFSNames, row.Backup);
  }
}

TEST(FileServerConnectionsTest, TableHoldsTheRolesOfRegisteredFileServersOnly) {
  testing_util::QuietServerLog();
  FileServerConnections links(LogManager::GetLogger("[Test]"));
  const FileServerDatabase db = Database();
  // The order matters: C registers after A and so takes R5. The null connection is enough, because
  // roles follow from the name and the database alone.
  for (const char* name : {"A", "B", "C", "E"})
    links.Register(name, std::nullopt, nullptr, db, kRepositories);
  // In R1 each role is filled and E, with NoAccess, appears nowhere. R2 lists only B, since its
  // primary D is not registered, and R3 is empty for the same reason.
  ExpectTable(links, {{"R1", "A", {"B"}, {"C"}},
                      {"R2", "", {}, {"B"}},
                      {"R3", "", {}, {}},
                      {"R4", "", {}, {}},
                      {"R5", "C", {}, {}}});
  EXPECT_FALSE(links.GetFSConnectionsForRepository("r1"));  // exact names
  ASSERT_NE(links.GetPrimaryFSForRepository("R1"), nullptr);
  EXPECT_EQ(links.GetPrimaryFSForRepository("R1")->Name, "A");
  // R2 has an entry but no registered primary, and that gives null.
  EXPECT_EQ(links.GetPrimaryFSForRepository("R2"), nullptr);

  // A new registration of a name replaces its link and moves it to the end.
  links.Register("A", std::nullopt, nullptr, db, kRepositories);
  EXPECT_EQ(links.Names(), (std::vector<std::string>{"B", "C", "E", "A"}));
  // A is now the later of the two primaries, so R5 moves from C back to A.
  ExpectTable(links, {{"R5", "A", {}, {}}});

  EXPECT_TRUE(links.RemoveFileServerConnection("B", db, kRepositories));
  // Removing a name that is no longer there reports false and is no error.
  EXPECT_FALSE(links.RemoveFileServerConnection("B", db, kRepositories));
  // B loses both its roles, secondary in R1 and backup in R2, while A and C keep theirs.
  ExpectTable(links, {{"R1", "A", {}, {"C"}}, {"R2", "", {}, {}}});
  EXPECT_EQ(links.GetFSConnectionByName("B"), nullptr);
  ASSERT_NE(links.GetFSConnectionByName("C"), nullptr);
  EXPECT_EQ(links.GetFSConnectionByName("C")->Worker->name(), "FileServerConnection - C");
}

TEST(FileServerConnectionsTest, EventToALinkWithoutConnectionIsLoggedAndTheOthersStillGetIt) {
  const auto log_path = testing_util::QuietServerLog();
  FileServerConnections links(LogManager::GetLogger("[Test]"));
  const FileServerDatabase db;
  auto event = std::make_shared<FileServerEvent>();
  event->EventName = "RulesChanged";
  links.SendToAll(event, "RulesChanged");  // nobody registered: done at once

  links.Register("GONE-1", std::nullopt, nullptr, db, {});
  links.Register("GONE-2", std::nullopt, nullptr, db, {});
  int delivered = 0;
  // The item needs no live connection to run. The counter is a plain int because the test reads it
  // only after SendToAll returns, and relies on that call having waited for the links' queues.
  ASSERT_TRUE(links.Post("GONE-2", [&](FileServerConnection&) { ++delivered; }));
  links.SendToAll(event, "RulesChanged");
  // The item posted before the event ran first: sends to one file server keep their order.
  EXPECT_EQ(delivered, 1);
  std::ifstream in(log_path);
  std::stringstream text;
  text << in.rdbuf();
  // Both names must be in the log: the failure on the first link must not keep the event from the
  // second.
  for (const char* name : {"GONE-1", "GONE-2"}) {
    EXPECT_NE(text.str().find(std::string("Failed to raise event on FSEndpoint '") + name +
                              "', eventName='RulesChanged'. Error="),
              std::string::npos)
        << name;
  }
  // An unknown name has no queue to post to, which the caller learns from the result.
  EXPECT_FALSE(links.Post("NONE", [](FileServerConnection&) {}));
}

}  // namespace
}  // namespace vscm
