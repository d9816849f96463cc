// Replication of a secondary file server: a real central server on loopback for the links and
// the file-server database, a real source data plane ("FS-SRC", primary of the repositories)
// with its stored revisions, and the replicating file server "FS-TWO". The central server's two
// replication answers (changelist pages, pull contracts) are given here in its place: the pull
// contracts are registered on the source's data plane as the server would. One test kills a
// replica in a child process (tests/fileserver/host) with SIGKILL mid-replication.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/unicode_text.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_paths.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/fileserver/replication/replication_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using namespace testing_util;
using S = VorlenFileServer::FSConnectionStatus;

// The server starts in SetUp, but FS-TWO starts only when a test calls StartNode. Until then a
// test can put changelists into stand_in_, set what the source holds and lay files in the
// replica's directory, so that the first cycle already finds them. Tests then follow the node
// through the lines stand_in_ records and through its replicated CLIDs.
class ReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuietServerLog();
    // FS-SRC's entry can name the real port because source_ is a member and already exists when
    // SetUp runs. Both repositories have FS-SRC as primary, which makes it the replication source
    // for FS-TWO.
    SeedFileServers(dir_.path(),
                    {{"FS-DEFAULT", "unused", false, {"127.0.0.1:9"}},
                     {"FS-TWO", "pw2", false, {"127.0.0.1:7001"}},
                     {"FS-SRC", "pw3", false, {"127.0.0.1:" + std::to_string(source_.port())}}},
                    {},
                    {{"Repo1", "FS-SRC", FileServerAccess::Primary},
                     {"Repo1", "FS-TWO", FileServerAccess::Secondary},
                     {"Repo2", "FS-SRC", FileServerAccess::Primary},
                     {"Repo2", "FS-TWO", FileServerAccess::Secondary}});
    const auto paths =
        ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    {
      // The file servers may read both repositories.
      ServerState state;
      // This state lives only in the inner scope, so it is gone before the server starts on the
      // same directory.
      ASSERT_TRUE(state.Open(paths, "VORLEN").ok());
      for (const char* name : {"Repo1", "Repo2"}) {
        RepositoryRules rules;
        rules.Name = name;
        // Groups and repositories are keyed by the hash of their name, not by the name itself.
        rules.AccessPerGroup.insert_or_assign(
            VorlenStringExtension::VorlenHashCode(UserDatabase::kFileServersGroupName),
            AccessLevel::Read);
        state.store().rules().Repositories.insert_or_assign(
            VorlenStringExtension::VorlenHashCode(name), rules);
        ASSERT_TRUE(SaveRepositoryDescription(paths, name));
      }
      // The rules were changed in memory only; the server started below has its own state and sees
      // them only once they are saved.
      ASSERT_TRUE(state.store().SaveRules());
    }
    server_ = std::make_unique<StartedServer>(TestServerParams(dir_.path()));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
  }
  // The node goes first, while the server it is linked to still runs. Both pointers can be null: a
  // failed assertion in SetUp leaves server_ unset, and a test that never calls StartNode leaves
  // node_ unset.
  void TearDown() override {
    if (node_) node_->Shutdown();
    node_.reset();
    if (server_) server_->Stop();
  }

  // A revision stored on the source; the operation that made it.
  ChangeList::Operation AddOnSource(const std::string& repository, const std::string& path,
                                    uint32_t revision, int64_t size, uint8_t seed) {
    // The path is relative, so the same string is appended to the source's base here and to the
    // replica's base in SameOnBoth. The returned operation carries the size just written, so the
    // changelist announces exactly what the source stores.
    const std::string stored = RevisionPath(repository, path, revision);
    WriteBytes(source_.base() + stored, size, seed);
    source_.storage().RegisterFileRevision(stored);
    return Operation("add", path, revision, size);
  }
  // The source holds `repository` as a secondary itself, replicated up to `clid`.
  void SetSourceHolds(const std::string& repository, uint64_t clid) {
    // The source's data plane is running and shares this status, and tests also call this while
    // FS-TWO is polling, hence the lock.
    MutexLock lock(source_.storage().status_mutex());
    auto& repo = source_.storage().status().Servers["VORLEN"].Repositories[repository];
    repo.Access = FileServerAccess::Secondary;
    repo.Branches["main"].CLID = clid;
  }

  // Starts FS-TWO; the central server's replication answers come from the stand-in.
  void StartNode(
      std::chrono::milliseconds catch_up = VorlenFileServerOptions().SourceCatchUpLimit) {
    VorlenFileServerOptions options;
    options.CycleInterval = std::chrono::milliseconds(100);
    options.SourceCatchUpLimit = catch_up;
    // The replication answers and the sync status handler are both set before Initialize, so no
    // line of the first cycle is lost.
    options.Replication = stand_in_.Requests();
    node_ = std::make_unique<VorlenFileServer>(std::move(options));
    node_->add_OnSyncStatusChanged([this](const std::string& text) { stand_in_.Record(text); });
    ASSERT_TRUE(node_->Initialize(
        SecondaryFileServerParams(*server_->Server, dir_ / "fs2", own_certificate_)));
    ASSERT_TRUE(Eventually([&] { return node_->ConnectionStatus() == S::Connected; }));
  }

  // What happened, for failure messages.
  std::string Trace() {
    std::string all;
    for (const auto& e : stand_in_.Lines()) all += "\n  " + e;
    return all;
  }
  // Reads the CLID from the node's storage object in memory; SavedCLID reads the file instead.
  uint64_t ReplicatedCLID(const std::string& repository) {
    return node_->storage()->GetLatestAvailableCLIDFromBranch("VORLEN", repository, "main");
  }
  // The CLID fs.json on disk records.
  uint64_t SavedCLID(const std::string& repository) {
    // A file that does not load, or a server, repository or branch that is not in it, counts as
    // CLID 0. Tests can therefore poll this before the node has saved anything.
    auto saved = Utils::LoadAndDeserializeFromFile<FileServerStatus>(
        node_->storage()->StatusFilePath(), nullptr, false);
    const auto* server = saved ? saved->Servers.Find("VORLEN") : nullptr;
    const auto* repo = server ? server->Repositories.Find(repository) : nullptr;
    const auto* branch = repo ? repo->Branches.Find("main") : nullptr;
    return branch ? branch->CLID : 0;
  }
  // The existence check comes first, so a file the replica lacks counts as different and is not
  // read.
  bool SameOnBoth(const std::string& repository, const std::string& path, uint32_t revision) {
    const std::string stored = RevisionPath(repository, path, revision);
    return fs::exists(node_->BasePath() + stored) &&
           ReadAll(source_.base() + stored) == ReadAll(node_->BasePath() + stored);
  }

  // The order of these members matters. stand_in_ is built from source_ and own_certificate_, so
  // both come before it. node_ comes last and is destroyed first, because its status handler uses
  // stand_in_, and dir_ outlives everything that works in it.
  TempDir dir_;
  DataPlaneFixture source_;
  std::shared_ptr<const Certificate> own_certificate_ =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-TWO").value());
  std::unique_ptr<StartedServer> server_;
  // The thumbprint is that of the certificate the source presents, so pulls pass the certificate
  // check unless a test sets WrongThumbprint.
  ReplicationStandIn stand_in_{&source_.contracts(), "FS-SRC",
                               vscm::testing::TestCertificate()->Sha256Thumbprint(),
                               own_certificate_};
  std::unique_ptr<VorlenFileServer> node_;
};

TEST_F(ReplicationTest, ChangeListsArriveByteIdenticalAndOnlyMissingFilesArePulled) {
  // 1001: a small file and one over two blocks; 1002 only deletes; 1003 adds a file the
  // secondary holds already with the right size, and one with the wrong size.
  stand_in_.Submit("Repo1", 1001,
                   {AddOnSource("Repo1", "/a.txt", 1, 1000, 1),
                    AddOnSource("Repo1", "/Big/Data.bin", 1, (12 << 20) + 17, 2)});
  stand_in_.Submit("Repo1", 1002, {Operation("delete", "/a.txt", 2)});
  stand_in_.Submit("Repo1", 1003,
                   {AddOnSource("Repo1", "/kept.txt", 1, 300, 3),
                    AddOnSource("Repo1", "/resized.txt", 1, 400, 4)});
  // The node does not exist yet, so its base path is worked out from the same location and name
  // that StartNode uses.
  const std::string base = FileServerStorage::BasePathFor((dir_ / "fs2").string(), "FS-TWO");
  // copy_file creates no directories, so the branch's directory has to be there first.
  fs::create_directories(base + "vorlen/repos/repo1/main");
  fs::copy_file(source_.base() + RevisionPath("Repo1", "/kept.txt", 1),
                base + RevisionPath("Repo1", "/kept.txt", 1));
  // 10 bytes are stored where the changelist says 400, so this file must be pulled again, while
  // kept.txt matches at 300 bytes.
  WriteBytes(base + RevisionPath("Repo1", "/resized.txt", 1), 10, 9);

  StartNode();
  ASSERT_TRUE(Eventually([&] { return SavedCLID("Repo1") == 1003; })) << Trace();
  ASSERT_TRUE(Eventually([&] { return stand_in_.CountLines("Up-to-date") > 0; })) << Trace();
  for (const auto& [path, r] : std::vector<std::pair<std::string, uint32_t>>{
           {"/a.txt", 1}, {"/Big/Data.bin", 1}, {"/kept.txt", 1}, {"/resized.txt", 1}}) {
    EXPECT_TRUE(SameOnBoth("Repo1", path, r)) << path;
  }
  // Two pull contracts: none for the deleting changelist, one file for 1003.
  EXPECT_EQ(stand_in_.CountLines("pull Repo1"), 2u);
  // Both files of 1001 and resized.txt make three.
  EXPECT_EQ(stand_in_.PulledFiles(), 3);
  EXPECT_EQ(
      stand_in_.CountLines("Syncing repository 'Repo1', branch 'main', revision #1001, file 2/2"),
      1u);
  // The lookup goes by the UID of the stored path, so this shows that a pulled file is also
  // registered with the storage, not just written to disk.
  EXPECT_TRUE(node_->storage()->FindStoredFile(
      Utils::GenerateUID(RevisionPath("Repo1", "/Big/Data.bin", 1))));
  EXPECT_EQ(ReplicatedCLID("Repo2"), 0u);  // the second repository's branch has nothing yet
  // Each replicated changelist is kept beside the server's backups.
  for (const char* id : {"1001", "1002", "1003"}) {
    // The directories are the id divided by 1000 and by 100 in whole numbers: 1001, 1002 and 1003
    // all give 1 and 10.
    EXPECT_TRUE(fs::exists(node_->GetServerBackupRootPath() +
                           "Repos/Repo1/Branches/main/ChangeLists/1/10/" + id + ".json"))
        << id;
  }
}

TEST_F(ReplicationTest, SourceStillReceivingIsPolledAndTheSecondaryReportsItsOwnProgress) {
  stand_in_.Submit("Repo1", 1001, {AddOnSource("Repo1", "/one.txt", 1, 5000, 1)});
  stand_in_.Submit("Repo1", 1002, {AddOnSource("Repo1", "/two.txt", 1, 6000, 2)});
  SetSourceHolds("Repo1", 1001);  // the source itself waits for 1002
  StartNode();
  ASSERT_TRUE(Eventually([&] {
    // Two such lines show that the source is asked repeatedly within the wait.
    return stand_in_.CountLines("Waiting for file server 'FS-SRC' to receive files (0%)") >= 2;
  })) << Trace();
  // FS-TWO holds 1001 and is waiting for 1002: one of the pass's two files is in.
  EXPECT_EQ(ReplicatedCLID("Repo1"), 1001u);
  EXPECT_FLOAT_EQ(node_->WaitForFSProgress("Repo1", "main"), 0.5f);

  // A client asking FS-TWO for 1002 meanwhile hears how far it is.
  FileServerPullContractRequest contract =
      PullContract(77, {Utils::GenerateUID(RevisionPath("Repo1", "/one.txt", 1))});
  contract.ServerName = "VORLEN";
  contract.Repository = "Repo1";
  // one.txt is already stored on FS-TWO, so the file itself would not hold up the pull. The
  // required 1002 lies above the replicated 1001, and that makes the answer a wait.
  contract.RequiredCLID = 1002;
  ASSERT_EQ(node_->transfer()->OnServerRegisterPullContract(contract).Code, ResultCode::Ok);
  DataClient client(node_->ListenerPort(), PullAuth(77));
  ASSERT_TRUE(client.connected());
  client.connection().SendCommand(PullFileTransferBlockRequest(77, false));
  auto wait = client.Next<PullFileTransferBlockResult>();
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->Code, ResultCode::FileTransferWaitForFS);
  EXPECT_FLOAT_EQ(wait->WaitForFSProgress, 0.5f);

  // The pass that is still waiting sees the new CLID at its next poll and goes on to pull two.txt.
  SetSourceHolds("Repo1", 1002);
  ASSERT_TRUE(Eventually([&] { return SavedCLID("Repo1") == 1002; })) << Trace();
  EXPECT_TRUE(SameOnBoth("Repo1", "/two.txt", 1));
  // No failure line means the wait itself ended well, and 1002 was not failed and retried.
  EXPECT_EQ(stand_in_.CountLines("Failed to sync"), 0u);
}

// The source never gets changelist 1001 itself.
TEST_F(ReplicationTest, ASourceThatStaysBehindFailsTheChangeListAtTheCatchUpLimit) {
  stand_in_.Submit("Repo1", 1001, {AddOnSource("Repo1", "/one.txt", 1, 5000, 1)});
  SetSourceHolds("Repo1", 0);
  StartNode(std::chrono::milliseconds(300));
  const std::string failure =
      "Failed to sync repository 'Repo1', branch 'main', revision #1001: Timed out waiting for "
      "file server 'FS-SRC' to receive files.";
  // The second failure shows that the changelist is tried again after the first one ran into the
  // 300 ms limit.
  ASSERT_TRUE(Eventually([&] { return stand_in_.CountLines(failure) >= 2; })) << Trace();
  EXPECT_EQ(ReplicatedCLID("Repo1"), 0u);
  EXPECT_FALSE(fs::exists(node_->BasePath() + RevisionPath("Repo1", "/one.txt", 1)));
}

TEST_F(ReplicationTest, AShutdownEndsTheWaitForASourceThatStaysBehind) {
  stand_in_.Submit("Repo1", 1001, {AddOnSource("Repo1", "/one.txt", 1, 5000, 1)});
  SetSourceHolds("Repo1", 0);
  StartNode();  // waits up to a minute for the source
  ASSERT_TRUE(Eventually([&] { return stand_in_.CountLines("Waiting for file server") > 0; }))
      << Trace();
  const auto started = std::chrono::steady_clock::now();
  // TearDown calls Shutdown on this node again, so a second call has to be harmless.
  node_->Shutdown();
  // 30 seconds is well under the one-minute limit, so running into that limit cannot pass for a
  // prompt shutdown.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(stand_in_.CountLines("Failed to sync repository 'Repo1', branch 'main', revision "
                                 "#1001: The file server is shutting down."),
            1u)
      << Trace();
  EXPECT_EQ(ReplicatedCLID("Repo1"), 0u);
}

TEST_F(ReplicationTest, TwoRepositoriesBehindTakeOnePassEach) {
  stand_in_.Submit("Repo1", 1001, {AddOnSource("Repo1", "/r1.txt", 1, 100, 1)});
  stand_in_.Submit("Repo2", 1002, {AddOnSource("Repo2", "/r2.txt", 1, 200, 2)});
  StartNode();
  // Each pass ends with this line. The third one guarantees that the copy of the lines taken next
  // holds both working passes in full.
  ASSERT_TRUE(Eventually([&] { return stand_in_.CountLines("Up-to-date") >= 3; })) << Trace();
  const auto events = stand_in_.Lines();
  // Gives the index of the first line at or after `from` that starts with `text`, or events.size()
  // if there is none.
  auto at = [&](std::string_view text, size_t from = 0) {
    return std::find_if(events.begin() + static_cast<long>(from), events.end(),
                        [&](const auto& e) { return e.starts_with(text); }) -
           events.begin();
  };
  const auto first_done = at("Up-to-date");
  // The first pass asks only for Repo1's changelists and ends up to date; the next takes Repo2.
  EXPECT_LT(at("pull Repo1"), first_done);
  EXPECT_GT(at("changelists Repo2"), first_done);
  EXPECT_GT(at("pull Repo2"), first_done);
  // The search starts one past the first "Up-to-date", so it finds the end of the second pass.
  EXPECT_GT(at("Up-to-date", static_cast<size_t>(first_done) + 1), at("pull Repo2"));
  EXPECT_TRUE(SameOnBoth("Repo1", "/r1.txt", 1));
  EXPECT_TRUE(SameOnBoth("Repo2", "/r2.txt", 1));
  EXPECT_EQ(SavedCLID("Repo2"), 1002u);
}

TEST_F(ReplicationTest, CertificateMismatchFailsTheChangeListAndTheNextCycleRetries) {
  stand_in_.Submit("Repo1", 1001, {AddOnSource("Repo1", "/a.txt", 1, 100, 1)});
  stand_in_.WrongThumbprint = true;
  StartNode();
  // The expected value is the false thumbprint of 64 letters A from the pull contract; the
  // received one belongs to the certificate the source really presents.
  const std::string failure =
      "Failed to sync repository 'Repo1', branch 'main', revision #1001: The file server "
      "certificate did not match the certificate registered by the server. Expected '" +
      std::string(64, 'A') + "', received '" +
      vscm::testing::TestCertificate()->Sha256Thumbprint() + "'.";
  ASSERT_TRUE(Eventually([&] { return stand_in_.CountLines(failure) >= 2; })) << Trace();
  EXPECT_EQ(ReplicatedCLID("Repo1"), 0u);
  // A failed changelist must not let the pass report that it is up to date.
  EXPECT_EQ(stand_in_.CountLines("Up-to-date"), 0u);
  EXPECT_FALSE(fs::exists(node_->BasePath() + RevisionPath("Repo1", "/a.txt", 1)));

  // The node keeps running: a later cycle gets a contract with the right thumbprint and succeeds
  // without a restart.
  stand_in_.WrongThumbprint = false;
  ASSERT_TRUE(Eventually([&] { return SavedCLID("Repo1") == 1001; })) << Trace();
  EXPECT_TRUE(SameOnBoth("Repo1", "/a.txt", 1));
}

// The replica and its source in a child process, killed with SIGKILL while the second
// changelist waits: the first one's files are stored but fs.json does not record them yet.
TEST_F(ReplicationTest, KilledReplicaResumesWithoutFetchingStoredFilesAgain) {
  const fs::path child = dir_ / "child";
  // `source_clid` is how far the child's source holds Repo1. With 1001 the replica gets stuck
  // waiting for 1002; with 1002 it can finish. Both runs use the same directory, so the second
  // finds what the first left behind.
  auto start = [&](int source_clid) {
    return vscm::testing::ChildProcess::Start(
        {FileServerHostPath(), "replica",
         "127.0.0.1:" + std::to_string(server_->Server->ListenerPort()),
         server_->Server->certificate()->Sha256Thumbprint(), child.string(),
         std::to_string(source_clid)});
  };
  const std::string replica = FileServerStorage::BasePathFor((child / "fs2").string(), "FS-TWO");
  const std::string source = FileServerStorage::BasePathFor((child / "source").string(), "FS-SRC");
  // Does the work of SavedCLID for the child's replica, since node_ is never created in this test.
  auto saved_clid = [&] {
    auto saved =
        Utils::LoadAndDeserializeFromFile<FileServerStatus>(replica + "fs.json", nullptr, false);
    const auto* server = saved ? saved->Servers.Find("VORLEN") : nullptr;
    const auto* repo = server ? server->Repositories.Find("Repo1") : nullptr;
    const auto* branch = repo ? repo->Branches.Find("main") : nullptr;
    return branch ? branch->CLID : 0;
  };
  {
    auto first = start(1001);
    ASSERT_TRUE(first);
    // The replica starts waiting for 1002 only after the files of 1001 are in, so this line marks
    // the moment to kill it.
    ASSERT_TRUE(
        first->WaitForLine("LINE Waiting for file server 'FS-SRC'", std::chrono::seconds(60)));
    first->Kill();
  }
  // The rest of the test depends on this state: with 0 recorded the second run has to go through
  // 1001 again, and only the files on disk can spare it the pull.
  EXPECT_EQ(saved_clid(), 0u);
  EXPECT_TRUE(fs::exists(replica + RevisionPath("Repo1", "/b.bin", 1)));

  auto second = start(1002);
  ASSERT_TRUE(second);
  int pulled = 0;
  for (;;) {
    // The time limit applies to each line, so a silent child fails the test and does not hang it.
    auto line = second->ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(line) << "no end of the replication";
    // The prefix is 16 characters long, so substr(16) begins at the file count: "LINE pull Repo1
    // 1" adds 1.
    if (line->starts_with("LINE pull Repo1 ")) pulled += std::stoi(line->substr(16));
    if (*line == "LINE Up-to-date") break;
    ASSERT_FALSE(line->starts_with("LINE Failed")) << *line;
  }
  EXPECT_EQ(pulled, 1);  // the file of 1002 only
  // The child is still running, so fs.json is polled and not read just once.
  ASSERT_TRUE(Eventually([&] { return saved_clid() == 1002; }));
  for (const char* path : {"/a.bin", "/b.bin", "/c.bin"}) {
    const std::string stored = RevisionPath("Repo1", path, 1);
    EXPECT_EQ(ReadAll(replica + stored), ReadAll(source + stored)) << path;
  }
}

TEST(ReplicationSourceTest, PrimaryOfTheRepositoryElseDefaultFileServer) {
  FileServerDatabase db;
  FileServerRepositoryBindings with_primary;
  with_primary.RepositoryName = "R";
  with_primary.AccessPerFS.insert_or_assign("FS-B", FileServerAccess::Secondary);
  with_primary.AccessPerFS.insert_or_assign("FS-A", FileServerAccess::Primary);
  FileServerRepositoryBindings without_primary;
  without_primary.RepositoryName = "Q";
  without_primary.AccessPerFS.insert_or_assign("FS-B", FileServerAccess::Secondary);
  db.RepositoryBindings = {with_primary, without_primary};
  EXPECT_EQ(VorlenFileServer::ReplicationSourceFor(&db, "R"), "FS-A");
  // A repository that is bound but has no primary gets no source at all; the default does not step
  // in.
  EXPECT_EQ(VorlenFileServer::ReplicationSourceFor(&db, "Q"), std::nullopt);
  // FS-DEFAULT is the answer when the repository has no binding, and also when there is no
  // database to look in.
  EXPECT_EQ(VorlenFileServer::ReplicationSourceFor(&db, "Unbound"), "FS-DEFAULT");
  EXPECT_EQ(VorlenFileServer::ReplicationSourceFor(nullptr, "R"), "FS-DEFAULT");
}

}  // namespace
}  // namespace vscm
