// The item files and the drift rules on a real workspace folder: the ten rules in order with
// their reasons, which items a session's check passes over, the withdrawal of a drifted
// resolution, checkpoint copies and their restore, stored outputs (".tmp" for a name without
// an extension) with their fingerprint, and the store's counters and source reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/text/text.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"
#include "workspace/merge/merge_session_store.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using Item = MergeResolutionSessionItem;
using Status_ = MergeResolutionItemStatus;

// Gives each test a real workspace folder with no server behind it, and a way to call the item
// files on the workspace's worker. The tests set up files and items on their own thread, hand one
// action to the worker, wait for it, then check what it left on disk and in the item.
class MergeItemFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(UseFixtureDataDirectory(dir_).empty());
    root_ = dir_ / "root";
    fs::create_directories(root_);
    // Every login is refused, so the tests depend on local files alone.
    ws_.login = [] { return VorlenResult(ResultCode::ConnectionRefused, "no server here"); };
    Workspace::InitializationParams params;
    params.ReconcileOnFirstConnection = false;
    params.WatchFiles = false;
    ASSERT_TRUE(ws_.Initialize(FixtureDescription(root_), params).ok());
    // Waits for a login attempt as well as for initialization, so the refused connection has
    // already been tried when a test body starts.
    ASSERT_TRUE(WaitFor([&] { return ws_.Initialized() && ws_.login_attempts > 0; }));
  }
  void TearDown() override {
    ws_.Shutdown();
    // The culture is set for more than this fixture, so it is put back to none for the tests that
    // follow.
    Text::SetCurrentUICulture(std::nullopt);
  }
  // Runs `action` on the worker with the item files.
  void OnWorker(const std::function<void(MergeResolutionItemFiles&)>& action) {
    // The request kind is only a carrier: its scripted handler is replaced by one that runs
    // `action`, so the call happens where the workspace handles requests. The null result means
    // that there is no outcome to report.
    ws_.scripts[static_cast<int32_t>(RequestKind::ForceRevisionOnFile)] = [&](Request&) {
      action(ws_.MergeSessions().ItemFiles());
      return std::shared_ptr<const VorlenResult>();
    };
    auto request = std::make_shared<RequestForceRevisionOnFile>();
    ws_.AddRequest(request);
    // Waiting here lets callers capture locals by reference and read them as soon as this returns.
    ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
  }
  void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given, so sizes and MD5 values computed from the literals
    // hold on Windows too.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A resolved item of "/art/hero.txt" whose fingerprints match the file and a stored output
  // still to be accepted.
  Item ResolvedItem() {
    Write(root_ / "art/hero.txt", "merged hero");
    Write(dir_ / "output.txt", "the tool's output");
    Item item;
    item.WorkspaceRelativePath = "/art/hero.txt";
    item.WUID = Utils::GenerateUID("/art/hero.txt");
    item.Status = Status_::Resolved;
    item.StrategyUsed = MergeResolutionStrategy::ThreeWay;
    item.TargetRevision = 4;
    item.StructuralResolution = MergeResolutionStructuralResolution::MergeContent;
    item.CheckpointRef = "/kept/checkpoint.txt";
    item.NeedsAcceptStep = true;
    item.ResolvedSourceMD5 = Utils::CalculateMD5(root_ / "art/hero.txt");
    // "merged hero" is 11 bytes; size and MD5 together form the source fingerprint that the drift
    // check compares.
    item.ResolvedSourceFileSize = 11;
    // Storing the output also fills MergeOutputFile and the output fingerprint in `item`, which is
    // why it is captured by reference and returned only afterwards.
    OnWorker([&](MergeResolutionItemFiles& files) {
      ASSERT_TRUE(files.StoreMergeResolutionItemOutput(session_, item, (dir_ / "output.txt")));
    });
    return item;
  }

  // Members are destroyed in reverse order, so the workspace declared below goes away before the
  // folder it works in.
  testing_util::TempDir dir_;
  fs::path root_;
  ScriptedWorkspace ws_;
  Guid session_ = Guid::NewGuid();
};

// Each case starts from an item that passes every rule and then breaks something, so the exact
// reason text shows which rule answered. A null reason stands for "not drifted" and also requires
// the reason string to stay empty.
TEST_F(MergeItemFilesTest, TheDriftRulesApplyInOrder) {
  struct Case {
    const char* name;
    std::function<void(Item&, const fs::path& root)> change;
    const char* reason;  // null: not drifted
  };
  // The two edits of the workspace file cover both halves of the fingerprint: "merged hero!" has
  // 12 bytes instead of 11, while "merged HERO" keeps 11 bytes and can be told apart only by its
  // MD5.
  const Case cases[] = {
      {"untouched", [](Item&, const fs::path&) {}, nullptr},
      {"not resolved", [](Item& i, const fs::path&) { i.Status = Status_::Pending; }, nullptr},
      {"no path", [](Item& i, const fs::path&) { i.WorkspaceRelativePath = " "; },
       "Workspace file path is missing. Re-merge is required."},
      {"path leaving the root", [](Item& i, const fs::path&) { i.WorkspaceRelativePath = "/../x"; },
       "Workspace file is missing or unreadable. Re-merge is required."},
      {"file gone", [](Item&, const fs::path& r) { fs::remove(r / "art/hero.txt"); },
       "Workspace file is missing or unreadable. Re-merge is required."},
      {"no source fingerprint",
       [](Item& i, const fs::path&) {
         i.ResolvedSourceMD5 = 0;
         i.ResolvedSourceFileSize = 0;
       },
       "Resolution source metadata is missing. Re-merge is required."},
      {"file edited",
       [](Item&, const fs::path& r) { std::ofstream(r / "art/hero.txt") << "merged hero!"; },
       "Workspace file changed since this resolution. Re-merge is required."},
      {"same size, other content",
       [](Item&, const fs::path& r) { std::ofstream(r / "art/hero.txt") << "merged HERO"; },
       "Workspace file changed since this resolution. Re-merge is required."},
      {"accepted: the output no longer matters",
       [](Item& i, const fs::path&) {
         // With no accept step left, the removed output must not count, although the same removal
         // is drift in the next case.
         i.NeedsAcceptStep = false;
         fs::remove(*i.MergeOutputFile);
       },
       nullptr},
      {"output gone", [](Item& i, const fs::path&) { fs::remove(*i.MergeOutputFile); },
       "Resolution output is missing. Re-merge is required."},
      {"output never stored", [](Item& i, const fs::path&) { i.MergeOutputFile.reset(); },
       "Resolution output is missing. Re-merge is required."},
      {"no output fingerprint",
       [](Item& i, const fs::path&) {
         i.ResolvedOutputMD5 = 0;
         i.ResolvedOutputFileSize = 0;
       },
       "Resolution output metadata is missing. Re-merge is required."},
      {"output edited",
       [](Item& i, const fs::path&) { std::ofstream(*i.MergeOutputFile) << "edited by hand"; },
       "Resolution output changed since this resolution. Re-merge is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, which rewrites the workspace file and stores the output again;
    // otherwise a file removed or edited by one case would decide the next.
    Item item = ResolvedItem();
    c.change(item, root_);
    bool drifted = false;
    std::string reason;
    OnWorker([&](MergeResolutionItemFiles& files) {
      drifted = files.IsResolvedItemMetadataDrifted(item, reason);
    });
    EXPECT_EQ(drifted, c.reason != nullptr);
    EXPECT_EQ(reason, c.reason ? c.reason : "");
  }
}

// The workspace file is edited in every case, so an item that is looked at must drift. An item
// that stays resolved was therefore passed over because of its planned action and structural
// choice.
TEST_F(MergeItemFilesTest, ASessionCheckPassesOverWhatThePlanSettled) {
  using Action = MergeResolutionRequiredAction;
  using Choice = MergeResolutionStructuralResolution;
  struct Case {
    Action action;
    Choice choice;
    bool checked;
  };
  const Case cases[] = {
      {Action::AutomaticNoOp, Choice::None, false},
      {Action::ManualStructuralResolution, Choice::KeepDeletion, false},
      {Action::ManualStructuralResolution, Choice::PreserveLocalAsAdd, false},
      {Action::ManualStructuralResolution, Choice::PreserveLocalAsEdit, false},
      {Action::ManualStructuralResolution, Choice::KeepServer, false},
      {Action::ManualStructuralResolution, Choice::None, true},
      {Action::ManualStructuralResolution, Choice::MergeContent, true},
      {Action::ContentMerge, Choice::KeepServer, true},
      {Action::None, Choice::None, true},  // not in the plan: checked
  };
  for (const Case& c : cases) {
    // Packs both enum values into one number for the failure message, action times ten plus
    // choice.
    SCOPED_TRACE(static_cast<int>(c.action) * 10 + static_cast<int>(c.choice));
    MergeResolutionSession session;
    Item item = ResolvedItem();
    item.StructuralResolution = c.choice;
    // Must come after ResolvedItem(), which takes the fingerprint of "merged hero"; the new text
    // makes it outdated.
    std::ofstream(root_ / "art/hero.txt") << "edited after the resolution";
    MergeResolutionPlanSnapshot snapshot;
    MergeResolutionPlanItem plan;
    // For Action::None the plan entry gets a fresh id that matches no item, so the session has an
    // active plan that says nothing about this one.
    plan.SessionItemId = c.action == Action::None ? Guid::NewGuid() : item.ItemId;
    plan.RequiredAction = c.action;
    snapshot.Items->push_back(plan);
    session.PlanSnapshots->push_back(snapshot);
    // A session holds a list of snapshots; this id selects the one in force.
    session.ActivePlanSnapshotId = snapshot.SnapshotId;
    session.Items->push_back(item);
    bool withdrawn = false;
    OnWorker([&](MergeResolutionItemFiles& files) {
      withdrawn = files.ValidateSessionResolvedItemsForDrift(session);
    });
    EXPECT_EQ(withdrawn, c.checked);
    // The check changes the session's own element, so results are read from there; the local
    // `item` still shows the state before the check.
    const Item& after = *(*session.Items)[0];
    EXPECT_EQ(after.Status, c.checked ? Status_::Pending : Status_::Resolved);
    if (c.checked) {
      // A withdrawn item keeps what it needs to be merged again.
      EXPECT_EQ(after.StrategyUsed, MergeResolutionStrategy::ManualCompare);
      EXPECT_EQ(after.LastErrorCode, ResultCode::FailedParameterValidation);
      EXPECT_FALSE(after.NeedsAcceptStep);
      EXPECT_FALSE(after.MergeOutputFile);
      EXPECT_EQ(after.ResolvedOutputMD5, 0u);
      EXPECT_EQ(after.TargetRevision, 4u);
      EXPECT_EQ(after.StructuralResolution, c.choice);
      EXPECT_EQ(after.CheckpointRef, "/kept/checkpoint.txt");
    }
  }
}

TEST_F(MergeItemFilesTest, CheckpointsAndOutputsLiveInTheSessionsFolder) {
  // Built by hand rather than asked from the item files, so a change of the folder layout fails
  // here. Outputs go one level deeper, in "outputs".
  const fs::path folder = FixtureMetadataFolder(*Utils::GetApplicationDataPath()) /
                          "merge-sessions" / "checkpoints" / session_.ToString();
  MergeResolutionSession session;
  session.SessionId = session_;
  Write(root_ / "docs/README", "no extension");
  Write(root_ / "art/hero.txt", "planned hero");
  Item plain;
  plain.WorkspaceRelativePath = "/docs/README";
  Item hero;
  hero.WorkspaceRelativePath = "/art/hero.txt";
  Item absent;
  absent.WorkspaceRelativePath = "/art/absent.txt";
  Write(dir_ / "merged", "merged text");
  OnWorker([&](MergeResolutionItemFiles& files) {
    EXPECT_TRUE(files.SaveMergeResolutionItemCheckpoint(session, hero));
    EXPECT_TRUE(files.SaveMergeResolutionItemCheckpoint(session, plain));
    EXPECT_FALSE(files.SaveMergeResolutionItemCheckpoint(session, absent));
    EXPECT_TRUE(files.StoreMergeResolutionItemOutput(session_, plain, (dir_ / "merged")));
    EXPECT_TRUE(files.StoreMergeResolutionItemOutput(session_, hero, (dir_ / "merged")));
    // Both refused stores, one with a missing source and one with an empty session id, run after
    // the successful one. The checks on `hero` below thus also show that a failed store leaves the
    // earlier output and fingerprint in place.
    EXPECT_FALSE(files.StoreMergeResolutionItemOutput(session_, hero, (dir_ / "none")));
    EXPECT_FALSE(files.StoreMergeResolutionItemOutput(Guid(), hero, (dir_ / "merged")));
  });
  EXPECT_EQ(hero.CheckpointRef, (folder / (hero.ItemId.ToString() + ".txt")).string());
  EXPECT_EQ(plain.CheckpointRef, (folder / plain.ItemId.ToString()).string());
  EXPECT_FALSE(absent.CheckpointRef);
  EXPECT_EQ(Read(*hero.CheckpointRef), "planned hero");
  // The output name is the item id, ".merged" and the extension of the workspace file. README has
  // none, so its output gets ".tmp", while its checkpoint above stays without an extension.
  EXPECT_EQ(plain.MergeOutputFile,
            (folder / "outputs" / (plain.ItemId.ToString() + ".merged.tmp")).string());
  EXPECT_EQ(hero.MergeOutputFile,
            (folder / "outputs" / (hero.ItemId.ToString() + ".merged.txt")).string());
  EXPECT_EQ(Read(*hero.MergeOutputFile), "merged text");
  EXPECT_EQ(hero.ResolvedOutputFileSize, 11);
  EXPECT_EQ(hero.ResolvedOutputMD5, Utils::CalculateMD5(dir_ / "merged"));

  // The checkpoint goes back over the workspace file, also when the file is gone; a reference
  // outside the session folders (an edited sessions.json) copies nothing.
  fs::remove_all(root_ / "art");
  Write(dir_ / "elsewhere.txt", "not a checkpoint");
  Item foreign = hero;
  foreign.CheckpointRef = (dir_ / "elsewhere.txt").string();
  // This path begins with the real session folder but climbs out of it: three steps up reach the
  // metadata folder and three more go above it. Comparing the unresolved text by prefix would
  // accept it.
  Item climbing = hero;
  climbing.CheckpointRef =
      (folder / ".." / ".." / ".." / ".." / ".." / ".." / "elsewhere.txt").string();
  OnWorker([&](MergeResolutionItemFiles& files) {
    EXPECT_FALSE(files.RestoreMergeResolutionItemCheckpoint(foreign));
    EXPECT_FALSE(files.RestoreMergeResolutionItemCheckpoint(climbing));
    // Checked before the valid restore, which creates this very file; both refused items are
    // copies of `hero` and share its workspace path.
    EXPECT_FALSE(fs::exists(root_ / "art/hero.txt"));
    // The whole "art" folder was removed, so the restore has to create the directory again as well
    // as the file.
    EXPECT_TRUE(files.RestoreMergeResolutionItemCheckpoint(hero));
    EXPECT_FALSE(files.RestoreMergeResolutionItemCheckpoint(absent));
  });
  EXPECT_EQ(Read(root_ / "art/hero.txt"), "planned hero");

  // Fingerprints: an empty file has one; a missing file or a blank path has none.
  Write(root_ / "empty.bin", "");
  OnWorker([&](MergeResolutionItemFiles& files) {
    // Starting from 7 makes the later zeros meaningful: they must have been written by the call.
    // Size 0 alone does not separate an empty file from a missing one; the return value does.
    UInt128 md5 = 7;
    int64_t size = 7;
    EXPECT_TRUE(files.TryCaptureFileFingerprint((root_ / "empty.bin").string(), md5, size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(files.TryCaptureFileFingerprint((root_ / "missing").string(), md5, size));
    EXPECT_EQ(md5, 0u);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(files.TryCaptureFileFingerprint("", md5, size));
  });
}

TEST(MergeSessionStoreRulesTest, CountersAndSourceReference) {
  MergeResolutionSession session;
  const auto add = [&](Status_ status, MergeResolutionStrategy strategy) {
    Item item;
    item.Status = status;
    item.StrategyUsed = strategy;
    session.Items->push_back(item);
  };
  add(Status_::Pending, MergeResolutionStrategy::ManualCompare);
  add(Status_::Pending, MergeResolutionStrategy::Auto);
  add(Status_::Resolved, MergeResolutionStrategy::Auto);
  add(Status_::Resolved, MergeResolutionStrategy::ThreeWay);
  add(Status_::Resolved, MergeResolutionStrategy::UseCurrent);
  add(Status_::InProgress, MergeResolutionStrategy::ManualCompare);
  add(Status_::Failed, MergeResolutionStrategy::ManualCompare);
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(&session);
  // Three items are resolved, each by another strategy, yet no expected counter is 3, so resolved
  // items are not reported as a single figure. The last four values add up to 6 against a total of
  // 7, so they do not account for every item.
  EXPECT_EQ(*session.Stats, (MergeResolutionSessionStats{7, 2, 1, 2, 1}));

  struct Case {
    std::function<void(RequestCreateMergeResolutionSession&)> fill;
    std::string ref;
  };
  const Case cases[] = {
      {[](auto&) {}, ""},
      {[](auto& r) { r.WorkspaceCLId = 12; }, "WorkspaceCLId=12"},
      {[](auto& r) {
         r.WorkspaceCLId = 12;
         r.SourceChangeListId = 7;
         r.SourceRevision = 3;
         r.TargetRevision = 9;
         // A zero inside a list is a value and is written out, giving "0,5", whereas fields left
         // unset in the other cases do not appear at all.
         r.Directories = {0, 5};
         // The largest 64-bit unsigned value shows that ids are printed unsigned, and the 2 after
         // it that the list keeps its order instead of being sorted.
         r.Files = {18446744073709551615ull, 2};
       },
       "WorkspaceCLId=12;SourceChangeListId=7;SourceRevision=3;TargetRevision=9;Directories=0,5;"
       "Files=18446744073709551615,2"},
      {[](auto& r) { r.Files = {4}; }, "Files=4"},
  };
  for (const Case& c : cases) {
    // A new request per case keeps fields filled by one case out of the next reference.
    RequestCreateMergeResolutionSession request;
    c.fill(request);
    EXPECT_EQ(MergeResolutionSessionStore::BuildMergeResolutionSourceRef(request), c.ref);
  }
}

}  // namespace
}  // namespace vscm::testing
