// Stashes through the real client against a real server and its in-process "FS-DEFAULT":
// submission with the content pushed on the data plane, queries, edits, pulls and deletion under
// the owner and viewer rules, revisions, and completion reports from the wrong senders.
#include <gtest/gtest.h>

#include "foundation/crypto/uid.h"
#include "foundation/values/guid.h"
#include "tests/server/content_server_test_util.h"

namespace vscm {
namespace {
using testing_util::CodeOf;
using testing_util::IdOf;

// Builds one operation in Proj/main. The WUID is generated from the path behind a "ws" prefix, so
// the workspace id and the repository id of one file come from different inputs. For an add or an
// edit, size has to equal the number of bytes pushed later, for example 5 for "hello"; a delete
// carries no content and leaves it at 0.
StashChangeList::Operation StashOp(const std::string& verb, const std::string& file,
                                   int64_t size = 0) {
  StashChangeList::Operation op;
  op.Repository = "Proj";
  op.Branch = "main";
  op.File = file;
  op.RUID = Utils::GenerateUID(file);
  op.WorkspaceFile = file;
  op.WUID = Utils::GenerateUID("ws" + file);
  op.Op = verb;
  op.R = 1;
  op.FS = size;
  return op;
}

// Wraps the operations in a stash with a fresh GUID and a map that places Proj/main at the
// workspace root. The Id is not set here because the server assigns it. A test that wants to
// resubmit an existing stash overwrites GUID with the one the server stored it under.
StashChangeList MakeStash(std::vector<StashChangeList::Operation> ops,
                          const std::string& user = "alice") {
  StashChangeList s;
  s.GUID = Guid::NewGuid().ToString();
  s.Description = "half-done work";
  s.User = user;
  s.Workspace = "ws-one";
  RepositoryMap map;
  map.Name = "map";
  RepositoryMap::Entry entry;
  entry.WorkspacePath = "/";
  entry.Repository = "Proj";
  entry.Branch = "main";
  map.Entries.push_back(entry);
  s.RepositoryMap = map;
  s.StashOperations = std::move(ops);
  return s;
}

class StashRequestsTest : public testing_util::ContentServerFixture {
 protected:
  // Submits and pushes the content; the GUID the stash is kept under (none on failure).
  std::optional<std::string> SubmitAndPush(StashChangeList stash,
                                           const std::map<std::string, std::string>& files,
                                           bool replace = false) {
    // SubmitStash writes the assigned id back into its argument, which the check on stash.Id
    // relies on. The parameter is a copy, so the caller's own stash does not receive that id.
    auto r = Client("alice").SubmitStash(stash, replace);
    EXPECT_EQ(CodeOf(r), ResultCode::Ok);
    // The expectation above does not stop the helper, so this guard keeps a refused submission
    // from being dereferenced. A stash made only of deletes also ends here, since it succeeds
    // without a transfer contract.
    if (!r || r->Code != ResultCode::Ok || !r->FTContract) return std::nullopt;
    EXPECT_NE(r->AssignedId, 0u);
    EXPECT_EQ(stash.Id, r->AssignedId);
    const FileServerPushContractRequest& contract = *r->FTContract;
    EXPECT_FALSE(contract.AuthKey);  // the file server's own key stays on the server
    auto before = Client("alice").QueryStashSubmissionProgress(contract.Id);
    // Code tells whether the progress query itself worked, while ActualResult carries the state of
    // the submission. Before any content arrives the latter stays at FileTransferContinue.
    EXPECT_EQ(before->ActualResult, ResultCode::FileTransferContinue);
    EXPECT_EQ(PushContent(contract, "alice", files), ResultCode::Ok);
    // Told once, then forgotten.
    auto done = Client("alice").QueryStashSubmissionProgress(contract.Id);
    EXPECT_EQ(done->Code, ResultCode::Ok);
    EXPECT_EQ(done->ActualResult, ResultCode::Ok);
    EXPECT_EQ(Client("alice").QueryStashSubmissionProgress(contract.Id)->Code,
              ResultCode::InvalidFTContractId);
    return contract.StashGUID;
  }
  // Reads the store inside the server process directly, so no owner or viewer rule filters the
  // answer. Nothing comes back once the GUID has been deleted or superseded by a newer revision.
  std::optional<StashChangeList> Stored(const std::string& guid) {
    return server().stashes().GetStashItemByGuid(guid);
  }
};

// Four users play fixed parts: alice creates the stash, brian is later named an owner, vera gets
// in through the Viewers id, and otto has no access. The steps depend on each other, because the
// edit in the middle is what gives vera and brian their rights.
TEST_F(StashRequestsTest, SubmitQueryEditPullAndDeleteUnderOwnerAndViewerRules) {
  StashChangeList stash =
      MakeStash({StashOp("add", "/Docs/a.txt", 5), StashOp("edit", "/Docs/b.bin", 3),
                 StashOp("delete", "/Docs/old.txt")});
  // The pushed names have no leading slash although the operations do. The deleted file is not in
  // the map, as there is nothing to upload for it.
  auto guid = SubmitAndPush(stash, {{"Docs/a.txt", "hello"}, {"Docs/b.bin", "xyz"}});
  ASSERT_TRUE(guid);
  EXPECT_NE(*guid, *stash.GUID);  // each revision gets its own GUID
  auto stored = Stored(*guid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Owners, std::vector<int32_t>{IdOf("alice")});
  EXPECT_FALSE(stored->IsLocal);

  // Only owners and viewers see it.
  auto changed = Client("alice").QueryStashChanged(0);
  ASSERT_EQ(CodeOf(changed), ResultCode::Ok);
  EXPECT_EQ(*changed->StashGUIDs, std::vector<std::string>{*guid});
  auto same = Client("alice").QueryStashChanged(changed->TimeStamp);
  EXPECT_EQ(same->TimeStamp, changed->TimeStamp);
  // An unchanged time stamp gives no list at all, whereas a user who may see nothing gets a list
  // that is present but empty, as vera does below. Callers have to tell the two apart.
  EXPECT_FALSE(same->StashGUIDs);
  EXPECT_TRUE(Client("vera").QueryStashChanged(0)->StashGUIDs->empty());
  // A stash the user may not see is left out of the reply without an error.
  EXPECT_TRUE(Client("vera").QueryStash(std::vector<std::string>{*guid})->StashesAsJson->empty());

  ASSERT_EQ(CodeOf(Client("alice").EditStash(*guid, std::string("shared"),
                                             std::vector<int32_t>{IdOf("brian")},
                                             std::vector<int32_t>{IdOf("Viewers")})),
            ResultCode::Ok);
  // An edit must move the time stamp, otherwise clients polling with the old one would never learn
  // of the new description or access.
  EXPECT_NE(Client("alice").QueryStashChanged(changed->TimeStamp)->TimeStamp, changed->TimeStamp);
  stored = Stored(*guid);
  // The edit named only brian as owner, yet the creator is added back behind him. The comparison
  // is on a vector, so this order matters.
  EXPECT_EQ(stored->Owners, (std::vector<int32_t>{IdOf("brian"), IdOf("alice")}));
  EXPECT_EQ(stored->Description, "shared");

  auto texts = Client("vera").QueryStash(std::vector<std::string>{*guid, "missing"});
  ASSERT_EQ(CodeOf(texts), ResultCode::Ok);
  // Two GUIDs were asked for and one text comes back: the unknown "missing" is skipped and does
  // not fail the whole query.
  ASSERT_EQ(texts->StashesAsJson->size(), 1u);
  EXPECT_NE(texts->StashesAsJson->front().find("shared"), std::string::npos);
  EXPECT_TRUE(Client("otto").QueryStash(std::vector<std::string>{*guid})->StashesAsJson->empty());

  // A viewer downloads the stashed contents, byte for byte, in the order asked.
  const std::vector<uint64_t> wuids = {stash.StashOperations->at(1).WUID,
                                       stash.StashOperations->at(0).WUID};
  // The first GUID names the stash and the second the revision to read from; for the current
  // revision they are the same. The refusals below vary the second one alone, using the GUID the
  // client made up, which the server did not keep.
  auto pull = Client("vera").RequestPullStashFiles(*guid, *guid, wuids);
  ASSERT_EQ(CodeOf(pull), ResultCode::Ok);
  EXPECT_EQ(*pull->UIDsToRetrieve, wuids);
  EXPECT_EQ(pull->FileServerName, "FS-DEFAULT");
  EXPECT_FALSE(pull->AuthKey);
  auto contents = PullContent(*pull, "vera");
  ASSERT_TRUE(contents);
  EXPECT_EQ(*contents, (std::vector<std::string>{"xyz", "hello"}));

  // The requests run while this array is being initialised, in the order listed, and the loop
  // afterwards only compares codes. Each one must leave the stash as it was, because the later
  // steps go on using it.
  struct Refusal {
    const char* what;
    ResultCode got, want;
  } refusals[] = {
      {"outsider pulls", CodeOf(Client("otto").RequestPullStashFiles(*guid, *guid, wuids)),
       ResultCode::NoStashAccess},
      {"unknown file",
       CodeOf(Client("vera").RequestPullStashFiles(*guid, *guid, std::vector<uint64_t>{12345})),
       ResultCode::InvalidParameters},
      {"unknown revision", CodeOf(Client("vera").RequestPullStashFiles(*guid, *stash.GUID, wuids)),
       ResultCode::InvalidParameters},
      {"viewer edits",
       CodeOf(Client("vera").EditStash(*guid, std::string("mine"), std::nullopt, std::nullopt)),
       ResultCode::NoStashAccess},
      {"viewer deletes", CodeOf(Client("vera").DeleteStash(*guid)), ResultCode::NoStashAccess},
      {"owner who is not the creator deletes", CodeOf(Client("brian").DeleteStash(*guid)),
       ResultCode::NoStashAccess},
      {"viewer resubmits",
       [&] {
         // Naming the existing GUID turns this into a new revision of alice's stash, so being a
         // viewer is not enough even though vera submits under her own name.
         StashChangeList again = MakeStash({StashOp("delete", "/Docs/a.txt")}, "vera");
         again.GUID = *guid;
         return CodeOf(Client("vera").SubmitStash(again, false));
       }(),
       ResultCode::NoStashAccess},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_TRUE(Stored(*guid));

  // A later owner may edit; the creator stays an owner.
  ASSERT_EQ(CodeOf(Client("brian").EditStash(*guid, std::string("by brian"), std::vector<int32_t>{},
                                             std::vector<int32_t>{})),
            ResultCode::Ok);
  // The empty owner list takes away brian's own ownership along with the rest, leaving just the
  // creator.
  EXPECT_EQ(Stored(*guid)->Owners, std::vector<int32_t>{IdOf("alice")});

  const std::filesystem::path file = std::filesystem::path(paths_.Stashes) / (*guid + ".json");
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_EQ(CodeOf(Client("alice").DeleteStash(*guid)), ResultCode::Ok);
  EXPECT_FALSE(Stored(*guid));
  // Deletion has to remove the file as well as the entry in memory, or the two would disagree
  // about which stashes exist.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(CodeOf(Client("alice").DeleteStash(*guid)), ResultCode::InvalidParameters);
}

TEST_F(StashRequestsTest, DeleteOnlyStashCompletesAtOnceAndResubmissionKeepsTheOldRevision) {
  StashChangeList stash = MakeStash({StashOp("delete", "/Docs/gone.txt")});
  auto r = Client("alice").SubmitStash(stash, false);
  ASSERT_EQ(CodeOf(r), ResultCode::Ok);
  // With no content to wait for there is no contract, and the stash is stored by the time the
  // reply arrives. The test therefore learns its GUID from the change query below and not from a
  // contract.
  EXPECT_FALSE(r->FTContract);
  EXPECT_NE(r->AssignedId, 0u);
  auto guids = Client("alice").QueryStashChanged(0)->StashGUIDs;
  ASSERT_EQ(guids->size(), 1u);
  const std::string first = guids->front();
  EXPECT_EQ(Stored(first)->Id, r->AssignedId);

  // Resubmitting keeps the earlier revision inside the new one, whose files can still be pulled.
  StashChangeList again = MakeStash({StashOp("add", "/Docs/new.txt", 2)});
  // Reusing the stored GUID is what marks this submission as a resubmission; the GUID from
  // MakeStash would create a second, separate stash.
  again.GUID = first;
  auto second = SubmitAndPush(again, {{"Docs/new.txt", "v2"}});
  ASSERT_TRUE(second);
  // The old GUID stops being a key of its own and lives on only in PreviousRevisions. Its file
  // goes too, as checked below.
  EXPECT_FALSE(Stored(first));
  auto now = Stored(*second);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->PreviousRevisions->size(), 1u);
  EXPECT_EQ(now->PreviousRevisions->front().GUID, first);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(paths_.Stashes) / (first + ".json")));
  auto pull = Client("alice").RequestPullStashFiles(
      *second, *second, std::vector<uint64_t>{again.StashOperations->front().WUID});
  ASSERT_EQ(CodeOf(pull), ResultCode::Ok);
  EXPECT_EQ(PullContent(*pull, "alice"), std::vector<std::string>{"v2"});

  // Replacing drops the old revisions without a trace.
  StashChangeList replaced = MakeStash({StashOp("delete", "/Docs/new.txt")});
  replaced.GUID = *second;
  // The replace flag is the only difference from an ordinary resubmission, which would have
  // carried the earlier revisions along.
  ASSERT_EQ(CodeOf(Client("alice").SubmitStash(replaced, true)), ResultCode::Ok);
  auto last = Client("alice").QueryStashChanged(0)->StashGUIDs;
  ASSERT_EQ(last->size(), 1u);
  EXPECT_TRUE(Stored(last->front())->PreviousRevisions->empty());
}

TEST_F(StashRequestsTest, SubmissionsRefusedForUnpairedMovesAndEscapingNames) {
  auto half = StashOp("delete", "/Docs/from.txt");
  // The move information makes this delete one half of a move whose other half should be at
  // /Docs/to.txt. No such operation is in the stash, so the pair is incomplete.
  half.MD = ChangeList::MoveInformation();
  half.MD->UID = Utils::GenerateUID("/Docs/to.txt");
  StashChangeList unpaired = MakeStash({half});
  auto r = Client("alice").SubmitStash(unpaired, false);
  // An unpaired move is reported as Failed with an error for the file concerned, while the
  // malformed names below refuse the whole request with InvalidParameters.
  ASSERT_EQ(CodeOf(r), ResultCode::Failed);
  ASSERT_EQ(r->Errors->size(), 1u);
  EXPECT_EQ(r->Errors->front().File, "/Docs/from.txt");
  EXPECT_EQ(r->Errors->front().ErrorCode, ResultCode::MissingMatchingMoveOp);

  // One name climbs out of the root, one has a "." segment, one lacks the leading slash, and one
  // hides ".." between backslashes, which a check that splits on "/" alone would miss.
  for (const char* name : {"/../outside.txt", "/Docs/./a.txt", "relative.txt", "/a\\..\\b"}) {
    StashChangeList escaping = MakeStash({StashOp("add", name, 1)});
    EXPECT_EQ(CodeOf(Client("alice").SubmitStash(escaping, false)), ResultCode::InvalidParameters)
        << name;
  }
  EXPECT_EQ(server().stashes().StashCount(), 0u);
}

TEST_F(StashRequestsTest, CompletionReportsFromOutsideTheNamedFileServerChangeNothing) {
  StashChangeList stash = MakeStash({StashOp("add", "/Docs/a.txt", 5)});
  auto r = Client("alice").SubmitStash(stash, false);
  ASSERT_EQ(CodeOf(r), ResultCode::Ok);
  ASSERT_TRUE(r->FTContract);
  // Kept because the same contract is used by both rejected reports, the progress query and the
  // final upload.
  const uint64_t id = r->FTContract->Id;
  // The submitter itself, and a file server the contract does not name.
  EXPECT_EQ(CodeOf(Client("alice").StashFileTransferContractCompletion(
                id, r->FTContract->StashGUID, ResultCode::Ok, MD5sByUID())),
            ResultCode::InvalidUser);
  EXPECT_EQ(CodeOf(Client("FS-OTHER", "other-secret")
                       .StashFileTransferContractCompletion(id, r->FTContract->StashGUID,
                                                            ResultCode::Ok, MD5sByUID())),
            ResultCode::InvalidUser);
  EXPECT_EQ(server().stashes().StashCount(), 0u);
  // The contract must still be waiting after the rejected reports, or the real upload that follows
  // could not finish it.
  EXPECT_EQ(Client("alice").QueryStashSubmissionProgress(id)->ActualResult,
            ResultCode::FileTransferContinue);
  // The real upload still completes it.
  EXPECT_EQ(PushContent(*r->FTContract, "alice", {{"Docs/a.txt", "hello"}}), ResultCode::Ok);
  EXPECT_EQ(server().stashes().StashCount(), 1u);
  // Nobody has asked for the result since the push, so this count does not include finished
  // contracts whose outcome is still to be told.
  EXPECT_EQ(server().stash_requests().PendingContractCount(), 0u);
}

TEST_F(StashRequestsTest, RefreshCarriesTheStashesThatChanged) {
  StashChangeList stash = MakeStash({StashOp("delete", "/Docs/x")});
  ASSERT_EQ(CodeOf(Client("alice").SubmitStash(stash, false)), ResultCode::Ok);
  RefreshWorkspaceRequest request;
  // Zero stands for a client that has seen no stashes yet. The returned stamp is sent back in the
  // second refresh, which then reports no change and carries no texts.
  request.StashTimeStamp = 0;
  auto first = Client("alice").RefreshWorkspace(request);
  ASSERT_EQ(CodeOf(first), ResultCode::Ok);
  EXPECT_TRUE(first->StashesChanged);
  EXPECT_EQ(first->StashResult->Code, ResultCode::Ok);
  ASSERT_EQ(first->StashGUIDs->size(), 1u);
  EXPECT_EQ(first->StashesAsJson->size(), 1u);
  request.StashTimeStamp = first->StashTimeStamp;
  auto second = Client("alice").RefreshWorkspace(request);
  EXPECT_FALSE(second->StashesChanged);
  EXPECT_EQ(second->StashTimeStamp, first->StashTimeStamp);
  EXPECT_TRUE(second->StashesAsJson->empty());
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

// "FS-DEFAULT" gives up on an upload that never starts and reports it cancelled.
class AbandonedStashUploadTest : public StashRequestsTest {
 protected:
  // gtest constructs the fixture before it calls SetUp, so the short timeout is already in place
  // at that point.
  AbandonedStashUploadTest() { contract_idle_timeout_ = std::chrono::milliseconds(300); }
};

TEST_F(AbandonedStashUploadTest, ACancelledUploadStoresNothingAndIsToldAsFailed) {
  StashChangeList stash = MakeStash({StashOp("add", "/Docs/a.txt", 5)});
  auto r = Client("alice").SubmitStash(stash, false);
  ASSERT_EQ(CodeOf(r), ResultCode::Ok);
  const uint64_t id = r->FTContract->Id;
  // Nothing is pushed, so the polls see FileTransferContinue until the idle timeout passes. The
  // poll that sees Failed also uses up the result, which is why the next query finds the contract
  // unknown.
  ASSERT_TRUE(testing_util::Eventually([&] {
    return Client("alice").QueryStashSubmissionProgress(id)->ActualResult == ResultCode::Failed;
  }));
  EXPECT_EQ(Client("alice").QueryStashSubmissionProgress(id)->Code,
            ResultCode::InvalidFTContractId);
  EXPECT_EQ(server().stashes().StashCount(), 0u);
  EXPECT_EQ(server().stash_requests().PendingContractCount(), 0u);
}

}  // namespace
}  // namespace vscm
