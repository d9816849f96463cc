/*
 * Checks how a configured location and a server name become a base folder, and how the file and
 * folder paths under that base are spelled.
 */
#include "server/storage/server_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vscm {
namespace {

TEST(ServerPathsTest, BasePathIsTheFullLocationWithForwardSlashesOnly) {
  // The relative case resolves against the working directory, so "./Servers/" must give cwd +
  // "/Servers/VORLEN/".
  const std::string cwd = std::filesystem::current_path().generic_string();
  struct Case {
    const char* Location;
    std::string Expected;
  } cases[] = {
      {"/srv/vscm", "/srv/vscm/VORLEN/"},      {"/srv/vscm/", "/srv/vscm/VORLEN/"},
      {"\\srv\\vscm\\", "/srv/vscm/VORLEN/"},  {"./Servers/", cwd + "/Servers/VORLEN/"},
      {"/srv/a/../vscm", "/srv/vscm/VORLEN/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Location);
    auto base = ServerPaths::BasePathFor(c.Location, "VORLEN");
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(*base, c.Expected);
  }
  // The base is passed without its final slash here, and Base must still end in one.
  const ServerPaths p = ServerPaths::ForBase("/srv/vscm/VORLEN");
  EXPECT_EQ(p.Base, "/srv/vscm/VORLEN/");
  EXPECT_EQ(p.IdSequence, "/srv/vscm/VORLEN/ServerIdSequence.json");
  EXPECT_EQ(p.StashAttachments, "/srv/vscm/VORLEN/Stashes/Attachments/");
  EXPECT_EQ(p.RepositoryDescription("Game"), "/srv/vscm/VORLEN/Repos/Game/Game.json");
}

}  // namespace
}  // namespace vscm
