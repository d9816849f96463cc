/*
 * Checks how the application-data directory is chosen, created and remembered, and how full paths
 * turn into workspace paths. The choice falls to an explicit override first, then
 * VORLEN_SCM_APPDATA, then an absolute XDG_DATA_HOME, then HOME. The resolved path is kept for the
 * whole process, so the fixture has to clear it around each test and each case of a table. The
 * workspace conversions work on strings alone and need no fixture.
 */
#include "foundation/files/application_data_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace vscm {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch directory as its current directory and a clean environment, and
// forgets the resolved data directory (a failed override clears it) before and after.
class ApplicationDataPathTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vscm-appdata-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the writable buffer of a
    // string.
    root_ = fs::path(mkdtemp(tmpl.data())).lexically_normal();
    old_cwd_ = fs::current_path();
    // Relative settings such as "data" resolve against the current directory, so this keeps what
    // they create inside the scratch directory.
    fs::current_path(root_);
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // unset variable is saved as nullopt, so TearDown can tell it from an empty one.
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    // No directory can be created below a regular file, which gives Forget an override that is
    // sure to fail. The file must exist before the first Forget.
    std::ofstream(root_ / "a-file") << "x";
    Forget();
  }
  void TearDown() override {
    Forget();
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i]) {
        setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
    // Leaves the scratch directory before deleting it, so that later tests do not run in a removed
    // directory.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  void Forget() {
    std::string error;
    EXPECT_FALSE(
        Utils::SetApplicationDataPathPathOverride((root_ / "a-file/sub").string(), &error));
  }
  // Resolved paths end in a slash, so the expected ones do too.
  std::string Dir(const std::string& rel) const { return (root_ / rel).string() + "/"; }

  // saved_ is filled in this order and restored by index.
  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "VORLEN_SCM_APPDATA"};
  fs::path root_, old_cwd_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(ApplicationDataPathTest, ResolvesFromTheEnvironment) {
  // The rows cover trimming, a blank setting that counts as unset, both fallbacks and a trailing
  // slash that is not doubled.
  struct Case {
    const char* appdata;  // null: unset
    const char* xdg;
    const char* home;
    const char* expected;  // relative to the scratch directory
  } cases[] = {
      {"  data  ", nullptr, "home", "data"},
      {"   ", "xdg", "home", "home/.local/share/VorlenSCM"},  // relative XDG is ignored
      {nullptr, nullptr, "home", "home/.local/share/VorlenSCM"},
      {nullptr, "ABS", "home", "xdg/VorlenSCM"},
      {"nested/deeper/", nullptr, nullptr, "nested/deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Without this, each case after the first would get the path of the first.
    Forget();
    // Null unsets the variable, "ABS" stands for an absolute path in the scratch directory, and
    // HOME is made absolute. Other values pass unchanged, so "xdg" stays relative and "  data  "
    // keeps its blanks.
    auto set = [&](const char* name, const char* v) {
      if (v == nullptr) {
        unsetenv(name);
      } else if (std::string_view(v) == "ABS") {
        setenv(name, (root_ / "xdg").c_str(), 1);
      } else if (std::string_view(name) == "HOME") {
        setenv(name, (root_ / v).c_str(), 1);
      } else {
        setenv(name, v, 1);
      }
    };
    set("VORLEN_SCM_APPDATA", c.appdata);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    auto path = Utils::GetApplicationDataPath();
    ASSERT_TRUE(path.ok()) << path.status().message();
    EXPECT_EQ(*path, Dir(c.expected));
    struct stat st {};
    // Asking for the path also creates the directory, open to its owner only.
    ASSERT_EQ(stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Once resolved, the environment no longer matters.
  setenv("VORLEN_SCM_APPDATA", "elsewhere", 1);
  EXPECT_EQ(*Utils::GetApplicationDataPath(), Dir("nested/deeper"));
}

TEST_F(ApplicationDataPathTest, NoHomeIsAnError) {
  // SetUp has unset all three variables, so nothing is left to choose from.
  auto path = Utils::GetApplicationDataPath();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.status().message(),
            "Unable to determine the current user's application-data directory. Set HOME or "
            "VORLEN_SCM_APPDATA and try again.");
}

TEST_F(ApplicationDataPathTest, OverrideRules) {
  std::string error;
  EXPECT_FALSE(Utils::SetApplicationDataPathPathOverride("  ", &error));
  EXPECT_EQ(error, "path cannot be empty");

  // The blanks go, the backslash becomes a slash and the trailing slashes shrink to one. Success
  // also clears the error text left by the call before.
  ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride(" over\\ride// ", &error)) << error;
  EXPECT_EQ(*Utils::GetApplicationDataPath(), Dir("over/ride"));
  EXPECT_TRUE(error.empty());

  EXPECT_FALSE(Utils::SetApplicationDataPathPathOverride((root_ / "a-file/x").string(), &error));
  EXPECT_EQ(error.rfind("Unable to create the Vorlen SCM application-data directory '", 0), 0u)
      << error;
  // The failed override cleared the path: the environment decides again.
  setenv("VORLEN_SCM_APPDATA", "from-env", 1);
  EXPECT_EQ(*Utils::GetApplicationDataPath(), Dir("from-env"));
}

TEST(WorkspacePathTest, Conversions) {
  EXPECT_EQ(Utils::ConvertFullFilenameToWorkspaceFilename("/home/u/ws/src/a.txt", "/home/u/ws/"),
            "src/a.txt");
  EXPECT_EQ(Utils::ConvertFullFilenameToWorkspaceFilename("C:\\ws\\a", "C:/ws/"), "a");
  // A path outside the root is returned whole, only with its backslashes turned into slashes.
  EXPECT_EQ(Utils::ConvertFullFilenameToWorkspaceFilename("/a\\b", "/much/longer/root/"), "/a/b");
  // The single pass turns the first two slashes into one and does not look at the result again, so
  // "///x" ends as "//x".
  EXPECT_EQ(Utils::ConvertFullFilenameToWorkspaceFilename("///x", ""), "//x");  // one pass

  EXPECT_EQ(*Utils::ConvertFullPathToWorkspacePath("/home/u/ws/src/", "/home/u/ws/"), "src");
  // The root itself maps to the empty path, with or without a trailing slash on the root.
  EXPECT_EQ(*Utils::ConvertFullPathToWorkspacePath("/home/u/ws/", "/home/u/ws"), "");
  EXPECT_FALSE(Utils::ConvertFullPathToWorkspacePath("/a/", "/a/b/c").ok());

  EXPECT_EQ(Utils::NormalizePathForWorkspaceInference("/ws//a///b/"), "/ws/a/b");
  EXPECT_EQ(Utils::NormalizePathForWorkspaceInference("/"), "");
  EXPECT_EQ(Utils::NormalizePathForWorkspaceInference(" \t"), "");

  // A match has to end at a folder boundary, so /ws/ab is not in /ws/a. Case counts, ".." is
  // resolved first, and the root "/" normalizes to nothing and contains nothing.
  struct Case {
    const char* path;
    const char* root;
    bool within;
  } cases[] = {
      {"/ws/a/", "/ws/a", true},     {"/ws/a/x/y", "/ws/a", true}, {"/ws/ab", "/ws/a", false},
      {"/ws/A/x", "/ws/a", false},   {"/ws/x", "/", false},        {"", "/ws", false},
      {"/ws/a/../b", "/ws/b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::IsPathWithinRootForWorkspaceInference(c.path, c.root), c.within)
        << c.path << " in " << c.root;
  }
}

}  // namespace
}  // namespace vscm
