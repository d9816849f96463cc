// Changelist attachments through the real client, with the content moved on the repository's
// primary file server ("FS-DEFAULT" here): one key per trimmed lower-cased name, one upload per
// key at a time, the change query, read and write rights, and reports from the wrong senders.
#include <gtest/gtest.h>

#include "foundation/crypto/uid.h"
#include "protocol/model/string_interning.h"
#include "server/branches/branch.h"
#include "tests/server/content_server_test_util.h"

namespace vscm {
namespace {
using testing_util::CodeOf;

// The one changelist that SeedBranch stores. The tests use 999 and 0 as ids the server does not
// hold, so neither may be seeded here.
constexpr uint64_t kCL = 1000;

// SeedBranch writes a changelist to disk and the server then answers from it. Each helper speaks
// for a named user through that user's client: Announce asks for a transfer contract, PushContent
// carries it out with the file server, and Listed and Changed read back what the branch recorded.
// An attachment counts only after that last step, so a test that stops at Announce leaves a key
// taken but nothing listed.
class BranchAttachmentsTest : public testing_util::ContentServerFixture {
 protected:
  // Changelist 1000 of "Proj/main", stored before the server starts.
  void SeedBranch() override {
    // This branch object serves only to write the changelist in the form the server loads, and it
    // ends with the function. The three database texts come from a callback that returns a null
    // pointer, since storing needs no users or rules.
    BranchServices services;
    services.RepositoriesFolder = paths_.Repositories;
    services.NextFileOpId = [] { return int64_t{1}; };
    auto none = [] { return std::shared_ptr<const std::string>(); };
    services.UserDatabaseText = services.FileServerDatabaseText = services.RulesText = none;
    Branch branch;
    BranchDesc desc;
    desc.Name = "main";
    desc.RepositoryName = "Proj";
    desc.ParentBranchName = "root";
    branch.Initialize(services, desc, nullptr);
    ChangeList cl;
    cl.Id = kCL;
    cl.R = RepositoryStrings::Intern("Proj");
    cl.B = BranchStrings::Intern("main");
    cl.U = UserStrings::Intern("alice");
    cl.W = WorkspaceStrings::Intern("ws-one");
    ChangeList::Operation op;
    op.Op = OpStringConverter::Verb("add");
    op.F = "/a.txt";
    op.RUID = Utils::GenerateUID("/a.txt");
    op.R = 1;
    cl.O = std::vector<ChangeList::Operation>{op};
    // The changelist goes into the branch's model first and is then saved under the repositories
    // folder. A failed ASSERT_TRUE leaves only this function, so the server would still start, but
    // without changelist 1000.
    branch.AddChangeList(std::make_shared<ChangeList>(cl));
    ASSERT_TRUE(branch.SaveChangeList(cl, true));
  }

  // Only opens the upload: no content moves until the returned FTContract is given to PushContent.
  // Until that contract is completed or expires, a further call for the same key is refused.
  std::shared_ptr<SubmitChangeListAttachmentResult> Announce(const std::string& user,
                                                             const std::string& name, int64_t size,
                                                             uint64_t clid = kCL) {
    return Client(user).SubmitChangeListAttachment(std::string("Proj"), std::string("main"), clid,
                                                   name, name, size);
  }
  // An empty result means that no attachment is recorded, or that the request was refused; the
  // refusal also fails the test through EXPECT_EQ, so the two cannot be confused. The map lookup
  // may give no entry or an entry holding a null list, and both are read as empty.
  std::vector<ChangeListAttachment> Listed(const std::string& user) {
    auto r = Client(user).RequestChangeListAttachments(std::string("Proj"), std::string("main"),
                                                       std::vector<uint64_t>{kCL});
    EXPECT_EQ(CodeOf(r), ResultCode::Ok);
    if (CodeOf(r) != ResultCode::Ok) return {};
    const auto* list = r->Attachments->Find(kCL);
    return list && *list ? **list : std::vector<ChangeListAttachment>();
  }
  // The client library has no call of its own for the change query.
  std::shared_ptr<QueryChangeListAttachmentsChangedResult> Changed(uint64_t since) {
    // The request goes straight over the connection of "vera", who is refused uploads in this
    // suite, so the query has to work without write rights.
    return testing_util::Ask<QueryChangeListAttachmentsChangedResult>(
        *Client("vera").Connection(),
        QueryChangeListAttachmentsChangedRequest(std::string("Proj"), std::string("main"), since));
  }
};

TEST_F(BranchAttachmentsTest, UploadListDownloadAndDeleteUnderOneNormalisedKey) {
  const std::string content(90000, 'c');
  // The size announced is that of the content pushed later. Trimming and lower-casing turn "
  // Spec.PDF " into "spec.pdf", and that key, not the name as typed, is what the contract, the
  // listing and later requests use.
  auto first = Announce("alice", " Spec.PDF ", 90000);
  ASSERT_EQ(CodeOf(first), ResultCode::Ok);
  const FileServerPushContractRequest& contract = *first->FTContract;
  EXPECT_EQ(contract.ContractPurpose, FileTransferContractPurpose::ChangeListMetadata);
  EXPECT_EQ(contract.ChangeListId, kCL);
  EXPECT_FALSE(contract.AuthKey);
  EXPECT_EQ(contract.FilesToTransfer->at(0)->Filename, "spec.pdf");
  // The first contract is still open, so a second user asking for the same key is locked out,
  // whatever size is announced.
  EXPECT_EQ(CodeOf(Announce("brian", "spec.pdf", 1)), ResultCode::FileLockedOutForSubmit);
  // A report from a user, not the file server, changes nothing.
  EXPECT_EQ(CodeOf(Client("alice").FileTransferContractCompletion(
                std::string("Proj"), std::string("main"), contract.Id, std::nullopt, ResultCode::Ok,
                MD5sByUID())),
            ResultCode::InvalidUser);
  EXPECT_TRUE(Listed("alice").empty());
  // The content is named by the normalised key, as in the contract. The listing below is read at
  // once, so the branch must have recorded the attachment by the time PushContent returns.
  ASSERT_EQ(PushContent(contract, "alice", {{"spec.pdf", content}}), ResultCode::Ok);

  auto listed = Listed("vera");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Key, "spec.pdf");
  EXPECT_EQ(listed[0].CLID, kCL);
  EXPECT_EQ(listed[0].Size, 90000);
  EXPECT_EQ(listed[0].User, "alice");
  EXPECT_NE(listed[0].MD5, UInt128(0));
  // Asking from 0 reports the changelist as changed and returns a stamp for the next question.
  // Asking again with that stamp must give the same stamp and no changelist, or a polling client
  // would fetch the same list over and over.
  auto changed = Changed(0);
  ASSERT_EQ(CodeOf(changed), ResultCode::Ok);
  EXPECT_EQ(*changed->CLIDs, std::vector<uint64_t>{kCL});
  auto quiet = Changed(changed->TimeStamp);
  EXPECT_EQ(quiet->TimeStamp, changed->TimeStamp);
  EXPECT_TRUE(!quiet->CLIDs || quiet->CLIDs->empty());

  // A pull normalises its key too: "SPEC.pdf" finds "spec.pdf". A reader may pull, and gets back
  // the bytes that "alice" pushed.
  auto pull = Client("vera").RequestPullChangeListAttachment(
      std::string("Proj"), std::string("main"), kCL, std::string("SPEC.pdf"));
  ASSERT_EQ(CodeOf(pull), ResultCode::Ok);
  EXPECT_FALSE(pull->RUIDsIgnored);
  EXPECT_FALSE(pull->AuthKey);
  EXPECT_EQ(PullContent(*pull, "vera"), std::vector<std::string>{content});

  // After the report the key takes a new upload, which replaces the first.
  auto second = Announce("brian", "spec.pdf", 3);
  ASSERT_EQ(CodeOf(second), ResultCode::Ok);
  ASSERT_EQ(PushContent(*second->FTContract, "brian", {{"spec.pdf", "new"}}), ResultCode::Ok);
  listed = Listed("alice");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].User, "brian");

  // "alice" removes an attachment that now belongs to "brian": write access is enough, and being
  // its uploader is not required.
  ASSERT_EQ(CodeOf(Client("alice").DeleteChangeListAttachment(
                std::string("Proj"), std::string("main"), kCL, std::string("Spec.pdf"))),
            ResultCode::Ok);
  EXPECT_TRUE(Listed("alice").empty());
  // Replacing and deleting both happened after the first stamp, yet the changelist comes back
  // once. A delete must count as a change, or clients would go on showing the attachment.
  EXPECT_EQ(*Changed(changed->TimeStamp)->CLIDs, std::vector<uint64_t>{kCL});
  EXPECT_EQ(CodeOf(Client("alice").DeleteChangeListAttachment(
                std::string("Proj"), std::string("main"), kCL, std::string("spec.pdf"))),
            ResultCode::InvalidParameters);
}

TEST_F(BranchAttachmentsTest, RefusalsForRightsUnknownChangelistsAndEscapingNames) {
  // The requests run in the order written while this array is being built, so all answers are in
  // before the loop below looks at the first. One unknown id refuses a whole listing, even beside
  // the valid 1000. Where two codes are wanted, either one passes.
  struct Case {
    const char* what;
    ResultCode got;
    std::vector<ResultCode> want;  // the intake's own check may answer first
  } cases[] = {
      {"reader uploads", CodeOf(Announce("vera", "v.txt", 1)), {ResultCode::RequiresWriteAccess}},
      {"reader deletes",
       CodeOf(Client("vera").DeleteChangeListAttachment(std::string("Proj"), std::string("main"),
                                                        kCL, std::string("v.txt"))),
       {ResultCode::RequiresWriteAccess}},
      {"outsider lists",
       CodeOf(Client("otto").RequestChangeListAttachments(std::string("Proj"), std::string("main"),
                                                          std::vector<uint64_t>{kCL})),
       {ResultCode::RequiresReadAccess}},
      {"unknown changelist",
       CodeOf(Announce("alice", "a.txt", 1, 999)),
       {ResultCode::InvalidParameters}},
      {"changelist 0",
       CodeOf(Announce("alice", "a.txt", 1, 0)),
       {ResultCode::FailedParameterValidation, ResultCode::InvalidParameters}},
      {"listing an unknown changelist",
       CodeOf(Client("alice").RequestChangeListAttachments(std::string("Proj"), std::string("main"),
                                                           std::vector<uint64_t>{kCL, 999})),
       {ResultCode::InvalidParameters}},
      {"missing key",
       CodeOf(Client("alice").RequestPullChangeListAttachment(
           std::string("Proj"), std::string("main"), kCL, std::string("none.txt"))),
       {ResultCode::InvalidParameters}},
      {"parent folder",
       CodeOf(Announce("alice", "../escape.txt", 1)),
       {ResultCode::FailedParameterValidation, ResultCode::InvalidParameters}},
      {"sub folder",
       CodeOf(Announce("alice", "sub/inner.txt", 1)),
       {ResultCode::FailedParameterValidation, ResultCode::InvalidParameters}},
  };
  for (const Case& c : cases) {
    EXPECT_NE(std::find(c.want.begin(), c.want.end(), c.got), c.want.end())
        << c.what << ": " << ResultCodeToString(c.got);
  }
  // A refusal must leave nothing behind on the valid changelist, including the uploads refused for
  // their rights or their name.
  EXPECT_TRUE(Listed("alice").empty());
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

// Repeats the fixture with a short idle timeout for contracts. The value is set in the constructor
// because googletest runs that before SetUp, so it is in place when the server starts.
class AbandonedBranchAttachmentTest : public BranchAttachmentsTest {
 protected:
  // Long enough that the upload made after the first contract expired is not itself given
  // up on a busy machine.
  AbandonedBranchAttachmentTest() { contract_idle_timeout_ = std::chrono::milliseconds(2000); }
};

TEST_F(AbandonedBranchAttachmentTest, ACancelledUploadFreesTheKeyAndLeavesNoAttachment) {
  // The contract is dropped on purpose: nobody pushes content, so the key stays taken until the
  // idle timeout ends the contract.
  ASSERT_EQ(CodeOf(Announce("alice", "a.log", 4)), ResultCode::Ok);
  std::shared_ptr<SubmitChangeListAttachmentResult> again;
  // Tries while the key is still taken are refused and open nothing. The first other answer ends
  // the wait and stays in "again", so its contract can be used for the real upload below.
  ASSERT_TRUE(testing_util::Eventually([&] {
    again = Announce("alice", "a.log", 4);
    return CodeOf(again) != ResultCode::FileLockedOutForSubmit;
  }));
  ASSERT_EQ(CodeOf(again), ResultCode::Ok);
  // The key is free again, but the expired upload must not have been recorded, and the new one has
  // moved no content yet.
  EXPECT_TRUE(Listed("alice").empty());
  ASSERT_EQ(PushContent(*again->FTContract, "alice", {{"a.log", "done"}}), ResultCode::Ok);
  EXPECT_EQ(Listed("alice").size(), 1u);
}

}  // namespace
}  // namespace vscm
