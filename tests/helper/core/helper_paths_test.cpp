// The helper's path rules and the pieces of its results that need no workspace: caller paths
// made absolute, the inside-the-workspace test, UID lists, and the editor file states.
#include "helper/core/helper_paths.h"

#include <gtest/gtest.h>

#include "foundation/crypto/uid.h"
#include "helper/core/result_builders.h"
#include "workspace/index/workspace_file_flags.h"

namespace vscm {
namespace {

TEST(HelperPathsTest, NormalizeFullPathResolvesAgainstTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  // An absolute path replaces the root and ".." may climb out of it, so a result such as "/tmp/x"
  // or "/etc" can lie outside "/ws". Normalizing confines nothing; that is left to
  // IsUnderWorkspace.
  const Case cases[] = {
      {"/ws", "sub/../a.txt", "/ws/a.txt"},
      {"/ws", "/tmp/x/", "/tmp/x"},
      {"/ws", "  /ws/a.txt  ", "/ws/a.txt"},
      {"/ws", "", "/ws"},
      {"/ws", "sub/a.txt", "/ws/sub/a.txt"},
      {"/ws", "../../etc", "/etc"},
      {"/ws", "/ws//d///", "/ws/d"},
      {"/ws", "a\\b", "/ws/a\\b"},  // backslashes stay
      {"/", "a", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + '" + c.path + "'");
    EXPECT_EQ(HelperPaths::NormalizeFullPath(c.root, c.path), c.expected);
  }
}

TEST(HelperPathsTest, IsUnderWorkspaceComparesWholeSegmentsIgnoringCase) {
  struct Case {
    const char* root;
    const char* path;
    bool under;
  };
  // The root counts as inside itself, and a trailing slash on either side changes nothing.
  // "/wsx/a" and "/a/bc/d" begin with the root's characters but not with its whole last segment,
  // so a plain prefix compare would wrongly accept them.
  const Case cases[] = {
      {"/WS", "/ws/a", true},   {"/ws", "/ws", true},       {"/ws", "/ws/", true},
      {"/ws/", "/ws/a", true},  {"/ws", "/wsx/a", false},   {"/ws", "/w", false},
      {"/ws", "/", false},      {"/ws", "/other", false},   {"/", "/anything", true},
      {"/a/b", "/a/B/c", true}, {"/a/b", "/a/bc/d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " holds '" + c.path + "'");
    EXPECT_EQ(HelperPaths::IsUnderWorkspace(c.root, c.path), c.under);
  }
  EXPECT_EQ(HelperPaths::NormalizeWorkspacePath("/ws", "sub/a.txt"), "/sub/a.txt");
  EXPECT_EQ(HelperPaths::NormalizeWorkspacePath("/ws", "/ws/sub/a.txt"), "/sub/a.txt");
  // "../x" resolves to "/x", which has no name relative to "/ws": the answer is nullopt, not a
  // path.
  EXPECT_EQ(HelperPaths::NormalizeWorkspacePath("/ws", "../x"), std::nullopt);
}

TEST(HelperPathsTest, PathsBecomeUidListsWithTheRootAsZeroAndNoDuplicates) {
  FileSelection selection;
  // Four files give two UIDs: the empty text is skipped and "/ws/sub/../a.txt" collapses to
  // "/ws/a.txt". The folders also give two, since both spellings of the root become 0 and
  // "/WS/SUB/" counts as "/ws/sub".
  auto refused = HelperResults::PathsToUIDs(
      "/ws", std::vector<std::string>{"/ws/a.txt", "", "/ws/sub/../a.txt", "/ws/B.txt"},
      std::vector<std::string>{"/ws", "/ws/", "/ws/sub", "/WS/SUB/"}, selection);
  ASSERT_EQ(refused, nullptr);
  EXPECT_EQ(selection.Files,
            (WUIDList{Utils::GenerateUID("/a.txt"), Utils::GenerateUID("/B.txt")}));
  EXPECT_EQ(selection.Directories, (WUIDList{0, Utils::GenerateUID("/sub")}));

  FileSelection outside;
  // One path outside refuses the whole list, though "/ws/a" before it is valid, and the message
  // names the offender.
  refused = HelperResults::PathsToUIDs("/ws", std::vector<std::string>{"/ws/a", "/wsx/a"},
                                       std::nullopt, outside);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Code, ResultCode::InvalidParameters);
  EXPECT_EQ(refused->Msg, "path is outside the workspace: /wsx/a");
}

TEST(HelperPathsTest, EditorFileStatesShowSixFlagsOnly) {
  const auto bits = [](std::initializer_list<WorkspaceFileFlag> flags) {
    uint32_t out = 0;
    for (WorkspaceFileFlag f : flags) out |= FlagBit(f);
    return out;
  };
  using F = WorkspaceFileFlag;
  // 50 is 32 + 16 + 2: present and marked for add make 48, and Modified adds the 2.
  EXPECT_EQ(
      HelperResults::EditorFileState(bits({F::PresentOnWorkspace, F::Modified, F::MarkedForAdd})),
      50);
  EXPECT_EQ(HelperResults::EditorFileState(bits({F::Ignore, F::HintMissing})), 5);
  EXPECT_EQ(HelperResults::EditorFileState(bits({F::HintModified, F::HintExtra})), 10);
  // These flags have no bit in the editor's value, so 0 does not mean that no flag is set.
  EXPECT_EQ(HelperResults::EditorFileState(bits({F::Locked, F::CheckedOut, F::PresentOnDepot})), 0);
}

}  // namespace
}  // namespace vscm
