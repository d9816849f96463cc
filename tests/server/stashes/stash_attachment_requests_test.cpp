// Attachments of stashes through the real client, with the content moved on "FS-DEFAULT"'s data
// plane: keys from trimmed, lower-cased file names, one upload per key at a time, names that
// would leave the attachment folder, and the owner and viewer rules.
#include <gtest/gtest.h>

#include "foundation/crypto/uid.h"
#include "foundation/values/guid.h"
#include "tests/server/content_server_test_util.h"

namespace vscm {
namespace {
using testing_util::CodeOf;
using testing_util::IdOf;

// Gives each test one stash owned by alice and opened to the group Viewers. In the tests vera
// plays the viewer and otto the outsider without access.
class StashAttachmentRequestsTest : public testing_util::ContentServerFixture {
 protected:
  void SetUp() override {
    ContentServerFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // code below would go on with a server that may not be there.
    if (HasFatalFailure()) return;
    StashChangeList stash;
    stash.GUID = Guid::NewGuid().ToString();
    stash.Description = "with notes";
    stash.User = "alice";
    stash.Workspace = "ws-one";
    RepositoryMap map;
    map.Name = "map";
    map.Entries.push_back({"/", "Proj", "main"});
    stash.RepositoryMap = map;
    StashChangeList::Operation op;
    op.Repository = "Proj";
    op.Branch = "main";
    // A delete has no content to transfer, so the stash is complete after the one SubmitStash
    // call.
    op.File = op.WorkspaceFile = "/gone.txt";
    op.Op = "delete";
    stash.StashOperations->push_back(op);
    ASSERT_EQ(CodeOf(Client("alice").SubmitStash(stash, false)), ResultCode::Ok);
    // The GUID is taken from the server's answer and not from the local object, so the tests use
    // the one the server knows.
    guid_ = Client("alice").QueryStashChanged(0)->StashGUIDs->at(0);
    // Repeats the description and names the viewer group; this is what lets vera list and
    // download.
    ASSERT_EQ(CodeOf(Client("alice").EditStash(guid_, std::string("with notes"), std::nullopt,
                                               std::vector<int32_t>{IdOf("Viewers")})),
              ResultCode::Ok);
  }
  // Announces and pushes one attachment; the upload's contract id (0 on failure).
  uint64_t Upload(const std::string& name, const std::string& content) {
    // The key is made from the second name. The first is a different one here to show that it has
    // no part in it.
    auto r = Client("alice").SubmitStashAttachment(guid_, std::string("ignored.txt"), name,
                                                   static_cast<int64_t>(content.size()));
    EXPECT_EQ(CodeOf(r), ResultCode::Ok) << name;
    if (CodeOf(r) != ResultCode::Ok) return 0;
    // The content has to be pushed under the server's normalised key, which the contract carries,
    // and not under the name passed in.
    const std::string key = *r->FTContract->FilesToTransfer->at(0)->Filename;
    EXPECT_EQ(PushContent(*r->FTContract, "alice", {{key, content}}), ResultCode::Ok);
    return r->FTContract->Id;
  }
  std::vector<ChangeListAttachment> Listed(const std::string& user) {
    auto r = Client(user).RequestStashAttachments(guid_);
    EXPECT_EQ(CodeOf(r), ResultCode::Ok);
    if (CodeOf(r) != ResultCode::Ok) return {};
    // Both a missing entry and an entry without a list count as no attachments.
    const auto* list = r->Attachments->Find(guid_);
    return list && *list ? **list : std::vector<ChangeListAttachment>();
  }

  std::string guid_;
};

TEST_F(StashAttachmentRequestsTest, UploadListDownloadAndDeleteUnderOneNormalisedKey) {
  // Follows one attachment through its whole life while its name is spelt in several ways; each
  // spelling must lead to the key spec.pdf.
  const std::string content(70000, 'p');
  auto first = Client("alice").SubmitStashAttachment(guid_, std::string("x.txt"),
                                                     std::string(" Spec.PDF "), 70000);
  ASSERT_EQ(CodeOf(first), ResultCode::Ok);
  const FileServerPushContractRequest& contract = *first->FTContract;
  EXPECT_EQ(contract.ContractPurpose, FileTransferContractPurpose::StashMetadata);
  EXPECT_EQ(contract.StashGUID, guid_);
  // " Spec.PDF " loses its outer spaces and its capitals: "spec.pdf".
  EXPECT_EQ(contract.FilesToTransfer->at(0)->Filename, "spec.pdf");
  // The same key is busy until the first upload reports.
  EXPECT_EQ(CodeOf(Client("alice").SubmitStashAttachment(guid_, std::string("spec.pdf"),
                                                         std::string("spec.pdf"), 1)),
            ResultCode::FileLockedOutForSubmit);
  ASSERT_EQ(PushContent(contract, "alice", {{"spec.pdf", content}}), ResultCode::Ok);
  // The contract's id still answers after the push, and Ok here is the report that frees the key
  // for the upload further down.
  EXPECT_EQ(Client("alice").QueryStashSubmissionProgress(contract.Id)->ActualResult,
            ResultCode::Ok);

  auto listed = Listed("vera");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Key, "spec.pdf");
  // The name as typed is kept beside the key, spaces and capitals included.
  EXPECT_EQ(listed[0].OriginalFilename, " Spec.PDF ");
  EXPECT_EQ(listed[0].Size, 70000);
  EXPECT_EQ(listed[0].User, "alice");
  // The submit call passed neither a hash nor a time, so both must have been filled in during the
  // upload.
  EXPECT_NE(listed[0].MD5, UInt128(0));
  EXPECT_NE(listed[0].Timestamp, 0u);

  // A viewer downloads it byte for byte, under any spelling of the key.
  auto pull = Client("vera").RequestPullStashAttachment(guid_, std::string("SPEC.pdf"));
  ASSERT_EQ(CodeOf(pull), ResultCode::Ok);
  EXPECT_EQ(PullContent(*pull, "vera"), std::vector<std::string>{content});

  // Once reported, the key takes a new upload, which replaces the first.
  ASSERT_NE(Upload("spec.pdf", "second"), 0u);
  listed = Listed("alice");
  ASSERT_EQ(listed.size(), 1u);
  // Six bytes is the length of "second": the entry was replaced, not added to, and its size
  // updated.
  EXPECT_EQ(listed[0].Size, 6);
  pull = Client("alice").RequestPullStashAttachment(guid_, std::string("spec.pdf"));
  EXPECT_EQ(PullContent(*pull, "alice"), std::vector<std::string>{"second"});

  ASSERT_EQ(CodeOf(Client("alice").DeleteStashAttachment(guid_, std::string("Spec.pdf"))),
            ResultCode::Ok);
  EXPECT_TRUE(Listed("alice").empty());
  // The stash's attachment file is still there after the last delete, but no longer mentions the
  // key.
  EXPECT_EQ(
      testing_util::ReadAll(std::filesystem::path(paths_.StashAttachments) / (guid_ + ".json"))
          .find("spec.pdf"),
      std::string::npos);
  // Deleting again is an error, not a silent success, because the key is unknown by now.
  EXPECT_EQ(CodeOf(Client("alice").DeleteStashAttachment(guid_, std::string("spec.pdf"))),
            ResultCode::InvalidParameters);
}

TEST_F(StashAttachmentRequestsTest, RefusalsForViewersOutsidersAndEscapingNames) {
  // The attachment must exist, so that the refusals for notes.txt come from the access rules and
  // not from a missing key.
  ASSERT_NE(Upload("notes.txt", "n"), 0u);
  // The requests run while this array is built, in the order listed; the loop below only compares
  // the answers. "../notes.txt" ends in the name of a real attachment, so a server that merely
  // dropped the folder part would wrongly answer Ok.
  struct Case {
    const char* what;
    ResultCode got;
    std::vector<ResultCode> want;  // the intake's own check may answer first
  } cases[] = {
      {"viewer uploads",
       CodeOf(Client("vera").SubmitStashAttachment(guid_, std::nullopt, std::string("v.txt"), 1)),
       {ResultCode::NoStashAccess}},
      {"viewer deletes",
       CodeOf(Client("vera").DeleteStashAttachment(guid_, std::string("notes.txt"))),
       {ResultCode::NoStashAccess}},
      {"outsider lists",
       CodeOf(Client("otto").RequestStashAttachments(guid_)),
       {ResultCode::NoStashAccess}},
      {"outsider downloads",
       CodeOf(Client("otto").RequestPullStashAttachment(guid_, std::string("notes.txt"))),
       {ResultCode::NoStashAccess}},
      {"unknown stash",
       CodeOf(Client("alice").RequestStashAttachments(Guid::NewGuid().ToString())),
       {ResultCode::InvalidParameters}},
      {"unknown key",
       CodeOf(Client("alice").RequestPullStashAttachment(guid_, std::string("no.txt"))),
       {ResultCode::InvalidParameters}},
      {"parent folder",
       CodeOf(Client("alice").SubmitStashAttachment(guid_, std::nullopt,
                                                    std::string("../escape.txt"), 1)),
       {ResultCode::FailedParameterValidation, ResultCode::InvalidParameters}},
      {"sub folder",
       CodeOf(Client("alice").SubmitStashAttachment(guid_, std::nullopt,
                                                    std::string("sub/inner.txt"), 1)),
       {ResultCode::FailedParameterValidation, ResultCode::InvalidParameters}},
      {"download outside",
       CodeOf(Client("alice").RequestPullStashAttachment(guid_, std::string("../notes.txt"))),
       {ResultCode::FailedParameterValidation, ResultCode::InvalidParameters}},
  };
  for (const Case& c : cases) {
    EXPECT_NE(std::find(c.want.begin(), c.want.end(), c.got), c.want.end())
        << c.what << ": " << ResultCodeToString(c.got);
  }
  // Still just notes.txt: the refused delete removed nothing and the refused uploads added
  // nothing.
  EXPECT_EQ(Listed("alice").size(), 1u);
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

// Reuses the stash set-up with a short idle limit for contracts. The limit is set in the
// constructor because GoogleTest runs that before SetUp.
class AbandonedStashAttachmentTest : public StashAttachmentRequestsTest {
 protected:
  // Long enough that the upload made after the first contract expired is not itself given
  // up on a busy machine.
  AbandonedStashAttachmentTest() { contract_idle_timeout_ = std::chrono::milliseconds(2000); }
};

TEST_F(AbandonedStashAttachmentTest, ACancelledUploadFreesTheKeyAndLeavesNoAttachment) {
  // Announces four bytes and pushes none, so the contract sits idle and the key a.log stays taken.
  auto first = Client("alice").SubmitStashAttachment(guid_, std::nullopt, std::string("a.log"), 4);
  ASSERT_EQ(CodeOf(first), ResultCode::Ok);
  // Polls until the contract's id is unknown, which is the sign that the server has given it up.
  ASSERT_TRUE(testing_util::Eventually([&] {
    return Client("alice").QueryStashSubmissionProgress(first->FTContract->Id)->Code ==
           ResultCode::InvalidFTContractId;
  }));
  EXPECT_TRUE(Listed("alice").empty());
  // While the first contract was open this would have been answered with FileLockedOutForSubmit.
  EXPECT_NE(Upload("a.log", "done"), 0u);
  EXPECT_EQ(Listed("alice").size(), 1u);
}

}  // namespace
}  // namespace vscm

namespace vscm {
namespace {

TEST_F(StashAttachmentRequestsTest, StashesAndTheirAttachmentsSurviveARestart) {
  // Upload returns after the content was pushed, so the attachment is complete before the restart.
  ASSERT_NE(Upload("Report.TXT", "kept across starts"), 0u);
  Restart();
  // Asked as the viewer, so the answer also shows that the access granted to the group was stored.
  auto texts = Client("vera").QueryStash(std::vector<std::string>{guid_});
  ASSERT_EQ(CodeOf(texts), ResultCode::Ok);
  EXPECT_EQ(texts->StashesAsJson->size(), 1u);
  auto listed = Listed("vera");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Key, "report.txt");
  auto pull = Client("vera").RequestPullStashAttachment(guid_, std::string("report.txt"));
  ASSERT_EQ(CodeOf(pull), ResultCode::Ok);
  // Both the list entry and the content behind it must come back, since they are fetched by
  // separate requests.
  EXPECT_EQ(PullContent(*pull, "vera"), std::vector<std::string>{"kept across starts"});
}

}  // namespace
}  // namespace vscm
