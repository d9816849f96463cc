// Moving files and folders against a real server: a file moved twice keeps its first source, a
// folder move replaces the leading path, the refusals that stop a move before anything is sent
// (a taken destination, a checked-out file, case-only and self moves, destinations that are not
// plain workspace names, a folder into itself), and a move the disk refuses after the server
// accepted it, which is taken back.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

class FileMoveTest : public HostedWorkspaceTest {
 protected:
  // Only builds the request; the test sends it with Run. The source's id goes into Directories or
  // Files, while Source and Destination carry the names in both cases.
  std::shared_ptr<RequestMove> MoveRequest(const std::string& source,
                                           const std::string& destination, bool directory = false) {
    auto move = std::make_shared<RequestMove>();
    (directory ? move->Directories : move->Files).push_back(Uid(source));
    move->Source = source;
    move->Destination = destination;
    // Changelist 0 is the default one. A test that wants another overrides this before it runs the
    // request.
    move->WorkspaceCL = ws_->GetWorkspaceCL(0);
    return move;
  }
  // A move is a linked pair of operations, so both ends are checked: the source is a delete and
  // the destination an add, each also flagged as its side of the move.
  void ExpectMovedFlags(const std::string& from, const std::string& to) {
    EXPECT_TRUE(Has(from, Flag::MarkedForDelete));
    EXPECT_TRUE(Has(from, Flag::MarkedAsMoveSource));
    EXPECT_TRUE(Has(to, Flag::MarkedForAdd));
    EXPECT_TRUE(Has(to, Flag::MarkedAsMoveDestination));
  }
};

TEST_F(FileMoveTest, AFileMovedTwiceKeepsItsFirstSource) {
  auto first = MoveRequest("/doc/a.txt", "/moved/a.txt");
  // With no changelist but a description, the move has to provide a changelist itself and write it
  // back into the request, where the checks below and the second move read it.
  first->WorkspaceCL.reset();
  first->Description = "moving things";
  ASSERT_EQ(CodeOf(Run(first)), ResultCode::Ok);
  ExpectPending({"delete /doc/a.txt -> /moved/a.txt", "add /moved/a.txt <- /doc/a.txt"});
  EXPECT_FALSE(Exists("/doc/a.txt"));
  EXPECT_EQ(ReadLocal("/moved/a.txt"), "alpha");
  ExpectMovedFlags("/doc/a.txt", "/moved/a.txt");
  ASSERT_TRUE(first->WorkspaceCL.has_value());
  // Both halves of the move must sit in the same changelist, the one the request came back with.
  for (const char* name : {"/doc/a.txt", "/moved/a.txt"}) {
    EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid(name))->Id, first->WorkspaceCL->Id);
  }

  auto second = MoveRequest("/moved/a.txt", "/final/c.txt");
  second->WorkspaceCL = first->WorkspaceCL;
  ASSERT_EQ(CodeOf(Run(second)), ResultCode::Ok);
  // Still two operations, not four: the delete now points at /final/c.txt and the add names
  // /doc/a.txt, because the middle place was only ever a pending add.
  ExpectPending({"delete /doc/a.txt -> /final/c.txt", "add /final/c.txt <- /doc/a.txt"});
  EXPECT_FALSE(Exists("/moved/a.txt"));
  EXPECT_EQ(ReadLocal("/final/c.txt"), "alpha");
  ExpectMovedFlags("/doc/a.txt", "/final/c.txt");
  // The middle place is forgotten with its operation.
  EXPECT_EQ(FlagsOf("/moved/a.txt"), 0u);
}

TEST_F(FileMoveTest, AFolderMoveReplacesTheLeadingPath) {
  ASSERT_EQ(CodeOf(Run(MoveRequest("/Tex", "/Tex2", true))), ResultCode::Ok);
  // Each file below the folder gets its own delete and add, and the folder itself gets none. Only
  // the leading /Tex is replaced, so /Tex/sub/Deep.png keeps its subfolder and becomes
  // /Tex2/sub/Deep.png.
  ExpectPending({"delete /Tex/Tex.png -> /Tex2/Tex.png", "add /Tex2/Tex.png <- /Tex/Tex.png",
                 "delete /Tex/sub/Deep.png -> /Tex2/sub/Deep.png",
                 "add /Tex2/sub/Deep.png <- /Tex/sub/Deep.png"});
  EXPECT_EQ(DiskFiles(), (std::set<std::string>{"/doc/a.txt", "/doc/b.txt", "/Tex2/Tex.png",
                                                "/Tex2/sub/Deep.png"}));
  // The set above lists files only, so an emptied /Tex left behind would show up just here.
  EXPECT_FALSE(Exists("/Tex"));
  ExpectMovedFlags("/Tex/sub/Deep.png", "/Tex2/sub/Deep.png");
}

TEST_F(FileMoveTest, RefusedMovesSendNothingAndMoveNothing) {
  // This edit serves two rows of the table: /doc/b.txt is the checked-out source of one and the
  // taken destination of another. It also gives the pending list an entry that a refused move must
  // leave alone.
  auto edit = std::make_shared<RequestMarkForEdit>();
  edit->Files = {Uid("/doc/b.txt")};
  edit->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  WriteLocal("/fresh/only-local.txt", "new");
  // The new file was written straight to disk, so a recursive reconcile runs over the root before
  // /fresh is used as a move source.
  auto reconcile = std::make_shared<RequestReconcileDirectory>();
  reconcile->Path = root_.string();
  reconcile->Recursive = true;
  (void)Run(reconcile);
  // Both expectations are fixed after the setup and before the first move, so every refusal is
  // measured against the same state.
  const std::multiset<std::string> pending = {"edit /doc/b.txt"};
  const std::set<std::string> disk = DiskFiles();
  const std::string outside = (dir_ / "outside.txt").string();

  struct Case {
    const char* what;
    std::shared_ptr<RequestMove> move;
    ResultCode code;
  };
  // Names are judged as written, not after resolving: /doc/../doc/a.txt leads back to a real file
  // and is still refused. The code tells which end was bad, InvalidFileOperation for that source
  // and InvalidMoveDestination for a malformed destination such as /doc//c.txt.
  const Case cases[] = {
      {"a destination taken on disk", MoveRequest("/doc/a.txt", "/doc/b.txt"),
       ResultCode::InvalidMoveDestination},
      {"a checked-out file", MoveRequest("/doc/b.txt", "/doc/c.txt"),
       ResultCode::FileCannotBeMoved},
      {"a case-only rename", MoveRequest("/doc/a.txt", "/doc/A.txt"),
       ResultCode::InvalidFileOperation},
      {"a file onto itself", MoveRequest("/doc/a.txt", "/doc/a.txt"),
       ResultCode::InvalidFileOperation},
      {"a folder with nothing on the depot", MoveRequest("/fresh", "/fresh2", true),
       ResultCode::FailedParameterValidation},
      {"'..' out of the workspace", MoveRequest("/doc/a.txt", "/doc/../../outside.txt"),
       ResultCode::InvalidMoveDestination},
      {"a relative '..'", MoveRequest("/doc/a.txt", "../outside.txt"),
       ResultCode::InvalidMoveDestination},
      {"a relative name", MoveRequest("/doc/a.txt", "doc/c.txt"),
       ResultCode::InvalidMoveDestination},
      {"a '.' segment", MoveRequest("/doc/a.txt", "/doc/./c.txt"),
       ResultCode::InvalidMoveDestination},
      {"a backslash", MoveRequest("/doc/a.txt", "/doc\\c.txt"), ResultCode::InvalidMoveDestination},
      {"an empty segment", MoveRequest("/doc/a.txt", "/doc//c.txt"),
       ResultCode::InvalidMoveDestination},
      {"no destination", MoveRequest("/doc/a.txt", ""), ResultCode::InvalidMoveDestination},
      {"the root", MoveRequest("/doc/a.txt", "/"), ResultCode::InvalidMoveDestination},
      {"a source with '..'", MoveRequest("/doc/../doc/a.txt", "/doc/c.txt"),
       ResultCode::InvalidFileOperation},
      {"a folder into itself", MoveRequest("/Tex", "/Tex/sub/Tex", true),
       ResultCode::InvalidMoveDestination},
      {"a folder onto itself in other letters", MoveRequest("/Tex", "/tex", true),
       ResultCode::InvalidMoveDestination},
  };
  // The rows share one workspace, so a move that wrongly went through would also upset the rows
  // after it. The first failing trace is the one to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(Run(c.move)), c.code);
    ExpectPending(pending);
    EXPECT_EQ(DiskFiles(), disk);
  }
  EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));

  // A disk path given where a workspace name belongs stays a name inside the workspace.
  auto absolute = MoveRequest("/doc/a.txt", outside);
  (void)Run(absolute);
  // The result of that move is ignored on purpose: it may be refused or carried out, as long as
  // nothing appears at the real disk path.
  EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));
  // If the move was carried out, the whole disk path shows up as a name below the root. Any other
  // new name is a failure.
  for (const std::string& name : DiskFiles()) EXPECT_TRUE(disk.contains(name) || name == outside);
}

TEST_F(FileMoveTest, AMoveTheDiskRefusesAfterTheServerAcceptedItIsTakenBack) {
  // A local file where the destination's folder would go: the server knows nothing of it.
  WriteLocal("/doc/blocker", "in the way");
  // The destination name itself is free, so the check for a taken destination does not stop this
  // move. It fails when the folder /doc/blocker is needed, since a regular file already has that
  // name.
  ResultPtr result = Run(MoveRequest("/doc/a.txt", "/doc/blocker/a.txt"));
  EXPECT_EQ(CodeOf(result), ResultCode::FileCannotBeMoved);
  // A checked-out source gives the same result code, so the code alone does not prove the undo. An
  // empty list shows that both the delete and the add are gone from the server.
  ExpectPending({});
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha");
  EXPECT_EQ(ReadLocal("/doc/blocker"), "in the way");
  // The workspace's own flags must be restored as well, or the file would still look marked for
  // delete although server and disk agree that it is in place.
  EXPECT_FALSE(Has("/doc/a.txt", Flag::MarkedForDelete));
  EXPECT_TRUE(Has("/doc/a.txt", Flag::PresentOnWorkspace));
}

}  // namespace
}  // namespace vscm::testing
