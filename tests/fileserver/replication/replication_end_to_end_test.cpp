// Replication through the real central server: a submission lands on the in-process primary
// "FS-DEFAULT", and the secondary "FS-TWO" learns of the changelist from the server's pages,
// gets its pull contract from the server and pulls the files from the primary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fileserver/node/vorlen_file_server.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/fileserver/replication/replication_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using namespace testing_util;

TEST(ReplicationEndToEndTest, SecondaryCatchesUpWithASubmissionThroughTheServer) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SeedSubmissionServer(dir.path(), {}, &error)) << error;
  // The primary's data listener on a known port, so that the secondary "FS-TWO" finds it
  // through the file-server database.
  const int primary_port = testing::FreeLoopbackPort();
  ASSERT_TRUE(SeedSecondaryFileServer(dir.path(), "FS-TWO", "pw2", primary_port, &error)) << error;
  auto params = TestServerParams(dir.path());
  params.DefaultFileServerPort = primary_port;
  StartedServer server(params);
  ASSERT_EQ(server.Outcome, VorlenServerStatus::Running);

  // A submission of a small file and one over two blocks.
  SubmitDriver driver(*server.Server, dir / "ws");
  ASSERT_TRUE(driver.Connect("alice", "alice-secret"));
  ASSERT_EQ(driver.WaitForFileServer(), primary_port);
  const std::vector<std::pair<std::string, int64_t>> files = {{"/a.txt", 1000},
                                                              {"/Big/Data.bin", (12 << 20) + 17}};
  std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
  uint8_t seed = 1;
  for (const auto& [path, size] : files) {
    WriteBytes(dir / "ws" / path.substr(1), size, seed++);
    auto ids = driver.Mark({WorkspaceOp("add", path)});
    ASSERT_EQ(ids.size(), 1u) << path;
    entries.emplace_back(ids[0], 1, path);
  }
  const auto submitted = driver.Submit(entries);
  ASSERT_EQ(submitted.Actual, ResultCode::Ok);

  // The secondary, started afterwards, replicates on its first connected cycle.
  VorlenFileServerOptions options;
  options.CycleInterval = std::chrono::milliseconds(100);
  VorlenFileServer secondary(std::move(options));
  ASSERT_TRUE(secondary.Initialize(SecondaryFileServerParams(
      *server.Server, dir / "fs2",
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-TWO").value()))));
  EXPECT_TRUE(Eventually([&] {
    return secondary.storage()->GetLatestAvailableCLIDFromBranch("VORLEN", "Proj", "main") ==
           submitted.ChangeListId;
  }));
  for (const auto& [path, size] : files) {
    const std::string stored = secondary.BasePath() + RevisionPath("Proj", path, 1);
    EXPECT_EQ(ReadAll(stored), ReadAll(dir / "ws" / path.substr(1))) << path;
  }
  EXPECT_TRUE(fs::exists(secondary.GetServerBackupRootPath() +
                         "Repos/Proj/Branches/main/ChangeLists/" +
                         std::to_string(submitted.ChangeListId / 1000) + "/" +
                         std::to_string(submitted.ChangeListId / 100) + "/" +
                         std::to_string(submitted.ChangeListId) + ".json"));
  secondary.Shutdown();
  server.Stop();
}

}  // namespace
}  // namespace vscm
