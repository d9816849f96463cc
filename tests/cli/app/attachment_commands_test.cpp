// The attachment commands' target, their option checks in each target's order, the records
// they send, and the listing of each target.
#include "cli/app/attachment_commands.h"

#include <gtest/gtest.h>

#include "helper/records/attachment_records.h"
#include "protocol/records/attachment_records.h"
#include "tests/cli/app/workspace_call_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using namespace attachment_commands;
using testing_util::Args;
using testing_util::CapturedConsole;

// Tests the attachment commands stage by stage, without running a command from end to end. The
// target is parsed from the arguments, ReadAttachmentOptions checks the options for that target
// and operation, MakeAttachmentCall turns them into a named command with parameters, and
// PrintAttachments renders an answer and returns an exit code. The answers to print are built by
// hand here. Messages and listings are compared as text, so a changed wording has to be changed
// here too.
TEST(AttachmentCommandLineTest, Target) {
  const struct {
    std::vector<std::string> args;
    std::optional<AttachmentTarget> target;
    std::string err;
  } cases[] = {
      {{"list-attachments"}, std::nullopt, "Missing required option: target\n"},
      {{"list-attachments", "--target: "}, std::nullopt, "Missing required option: target\n"},
      {{"list-attachments", "--target:cl"},
       std::nullopt,
       "Invalid value for: target (expected: repo|workspace-cl|stash)\n"},
      {{"list-attachments", "--target: REPO "}, AttachmentTarget::Repo, ""},
      {{"list-attachments", "--target:Workspace-CL"}, AttachmentTarget::WorkspaceCl, ""},
      {{"list-attachments", "--target:stash"}, AttachmentTarget::Stash, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    CapturedConsole console;
    AttachmentTarget target = AttachmentTarget::Repo;
    EXPECT_EQ(TryGetAttachmentTarget(Args(c.args), &target), c.target.has_value());
    if (c.target) {
      EXPECT_EQ(target, *c.target);
    }
    // Compared for accepted targets as well, where the expected text is empty: a successful parse
    // prints nothing.
    EXPECT_EQ(console.err(), c.err);
  }
}

// Each row expects a single message, the one for the first check that fails. Rows with several
// faults are what fix the order, so reordering the checks in ReadAttachmentOptions breaks them
// even if each check still works.
TEST(AttachmentCommandLineTest, ChecksInEachTargetsOrder) {
  testing_util::TempDir dir;
  const std::string file = (dir.path() / "Report.PDF").string();
  testing_util::WriteFile(file, "pdf");
  // The file is really created, so the refusal has to come from its name and not from "File not
  // found.". CON is a reserved device name on Windows.
  const std::string con = (dir.path() / "CON").string();
  testing_util::WriteFile(con, "x");
  using Op = AttachmentOperation;
  using T = AttachmentTarget;
  const std::string bad_clid = "Invalid value for: clid (expected a positive integer)";
  const std::string bad_key =
      "Invalid value for: key (path separators, control characters, and platform-reserved "
      "characters are not allowed)";
  // Two examples of the order: a workspace delete with "--clid:0" and "--key:a/b" reports the key,
  // because the form of the clid is checked last. A workspace upload with the same clid and an
  // empty "--key:" reports the unsupported key, so giving the option at all is refused, even
  // without a value.
  const struct {
    T target;
    Op op;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {T::Repo, Op::List, {}, "Missing required option: clid"},
      {T::Repo, Op::List, {"--clid:0"}, bad_clid},
      {T::WorkspaceCl, Op::List, {"--clid:CL-2"}, bad_clid},
      // A submitted changelist's id comes first, a workspace changelist's form last.
      {T::Repo, Op::Download, {"--clid:x"}, bad_clid},
      {T::WorkspaceCl, Op::Download, {"--clid:x"}, "Missing required option: key"},
      {T::WorkspaceCl, Op::Download, {"--clid:x", "--key:a.txt"}, "Missing required option: out"},
      {T::WorkspaceCl, Op::Download, {"--clid:x", "--key:a.txt", "--output:o"}, bad_clid},
      {T::WorkspaceCl, Op::Delete, {"--clid:0", "--key:a/b"}, bad_key},
      {T::WorkspaceCl, Op::Delete, {"--key:a.txt"}, "Missing required option: clid"},
      {T::Repo, Op::Delete, {"--clid:3", "--key:.."}, bad_key},
      {T::Repo, Op::Upload, {"--clid:3"}, "Missing required option: file"},
      {T::Repo, Op::Upload, {"--clid:3", "--file:" + file + ".missing"}, "File not found."},
      {T::Repo,
       Op::Upload,
       {"--clid:3", "--file:" + dir.path().string() + "/"},
       "Invalid file name."},
      {T::WorkspaceCl,
       Op::Upload,
       {"--clid:0", "--file:" + file, "--key:"},
       "Unsupported option: key (attachment key is always the filename)"},
      {T::Stash,
       Op::Upload,
       {"--file:" + con},
       "Invalid file name for an attachment key (path separators, control characters, and "
       "platform-reserved characters are not allowed)"},
      {T::WorkspaceCl, Op::Upload, {"--clid:0", "--file:" + file}, bad_clid},
      {T::Stash, Op::Download, {"--key:a.txt."}, bad_key},
      {T::Stash, Op::Delete, {}, "Missing required option: key"},
  };
  for (const auto& c : cases) {
    // The first word takes the place of the command name, and the options follow it.
    std::vector<std::string> args = {"attachment"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result<AttachmentOptions> read = ReadAttachmentOptions(Args(args), c.target, c.op);
    // Fatal on purpose of the next line: an accepted row has no error message to compare. The rows
    // after it are then not tried.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().message(), c.line);
  }
  // The stash target checks its stash only once the workspace is loaded.
  EXPECT_TRUE(ReadAttachmentOptions(Args({"a", "--id:0"}), T::Stash, Op::List).ok());
}

// Follows accepted options into the call: the command name for a target and operation, and the
// parameter record that goes with it.
TEST(AttachmentCommandLineTest, WhatTheCallsCarry) {
  testing_util::TempDir dir;
  const std::string file = (dir.path() / "Report.PDF").string();
  testing_util::WriteFile(file, "pdf");
  using Op = AttachmentOperation;
  using T = AttachmentTarget;
  // Takes arguments through both stages and passes "guid-1" as the stash GUID each time. A lambda
  // that returns a value cannot use the ASSERT macros, so a failed read is recorded and default
  // options are used to finish.
  auto call = [](T target, Op op, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"attachment"};
    words.insert(words.end(), args.begin(), args.end());
    const Result<AttachmentOptions> options = ReadAttachmentOptions(Args(words), target, op);
    EXPECT_TRUE(options.ok()) << options.status().message();
    return MakeAttachmentCall(target, op, options.ok() ? *options : AttachmentOptions(), "guid-1");
  };
  // The key of a submitted changelist's upload is the file's name as written.
  WorkspaceCall made = call(T::Repo, Op::Upload, {"--clid: 12 ", "--file:" + file});
  EXPECT_EQ(made.command, "UploadChangeListAttachment");
  const auto upload = testing_util::ParamsOf<UploadChangeListAttachmentParams>(made);
  // The spaces in "--clid: 12 " are trimmed before the number is read.
  EXPECT_EQ(upload.CLID, 12u);
  EXPECT_EQ(upload.Key, "Report.PDF");
  EXPECT_EQ(upload.SourcePath, file);

  // When both spellings have a value, "--out" wins over "--output". Key and path are trimmed, so "
  // o " arrives as "o".
  made = call(T::WorkspaceCl, Op::Download,
              {"--clid:4", "--key: a.txt ", "--out: o ", "--output:ignored"});
  EXPECT_EQ(made.command, "DownloadWorkspaceChangeListAttachment");
  const auto download = testing_util::ParamsOf<DownloadWorkspaceChangeListAttachmentParams>(made);
  EXPECT_EQ(download.CLID, 4u);
  EXPECT_EQ(download.Key, "a.txt");
  EXPECT_EQ(download.OutputPath, "o");
  // An empty "--out:" counts as not given, and the value of "--output" is used.
  made = call(T::Repo, Op::Download, {"--clid:4", "--key:a.txt", "--out:", "--output:p"});
  EXPECT_EQ(testing_util::ParamsOf<DownloadChangeListAttachmentParams>(made).OutputPath, "p");

  made = call(T::Stash, Op::Upload, {"--file:" + file});
  EXPECT_EQ(made.command, "UploadStashAttachment");
  // The GUID comes from the argument of MakeAttachmentCall; no option here names the stash.
  EXPECT_EQ(testing_util::ParamsOf<UploadStashAttachmentParams>(made).StashGUID, "guid-1");
  made = call(T::Stash, Op::Delete, {"--key:K.bin"});
  EXPECT_EQ(made.command, "DeleteStashAttachment");
  EXPECT_EQ(testing_util::ParamsOf<DeleteStashAttachmentParams>(made).Key, "K.bin");
  EXPECT_EQ(call(T::Stash, Op::List, {}).command, "ListStashAttachments");
  EXPECT_EQ(call(T::WorkspaceCl, Op::List, {"--clid:3"}).command,
            "ListWorkspaceChangeListAttachments");
  EXPECT_EQ(call(T::Repo, Op::Delete, {"--clid:3", "--key:k"}).command,
            "DeleteChangeListAttachment");
}

// Builds one record for the listings. A null name leaves OriginalFilename unset, which the
// listings show differently from a present one. A time of 0 is printed as <unknown-time>, and an
// MD5 of 0 leaves out the md5 column.
ChangeListAttachment Attachment(const char* key, const char* name, int64_t size, uint64_t time,
                                UInt128 md5 = 0) {
  ChangeListAttachment a;
  a.Key = key;
  if (name) a.OriginalFilename = name;
  a.Size = size;
  a.Timestamp = time;
  a.MD5 = md5;
  a.User = "alice";
  return a;
}

TEST(AttachmentCommandLineTest, ListingsOfTheThreeTargets) {
  const WorkspaceShown shown{"ws1", "/w"};
  // Uses both 64-bit halves: 2^64 is 18446744073709551616, and adding 5 gives the
  // 18446744073709551621 expected below. Printing the low half alone would show 5.
  const UInt128 md5 = (static_cast<UInt128>(1) << 64) + 5;
  RequestChangeListAttachmentsResult cl;
  // b.txt is stored first but expected last, so the listing does not simply keep the stored order.
  // A size of 2048 prints as 2.000 KB, and the negative size as <size>. For a changelist the
  // missing file name prints as <no-filename>, although the key is a.txt.
  cl.Attachments->insert_or_assign(
      uint64_t{12}, ChangeListAttachmentList{Attachment("b.txt", "b.txt", 2048, 0, md5),
                                             Attachment("a.txt", nullptr, -1, 0)});
  {
    CapturedConsole console;
    EXPECT_EQ(PrintAttachments(&cl, shown, AttachmentTarget::Repo, 12, nullptr), 0);
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/w)\n"
              "Changelist: 12\n"
              "Attachments:\n"
              "  <no-filename>  <size>  user:alice  <unknown-time>\n"
              "  b.txt  2.000 KB  user:alice  <unknown-time>  md5:18446744073709551621\n");
  }
  {
    // A workspace changelist's answer is read from its one entry, whatever its key.
    CapturedConsole console;
    // Asks for changelist 3 while the answer's entry has the key 12. The heading takes CL-3 from
    // the argument and CLID 12 from the answer.
    EXPECT_EQ(PrintAttachments(&cl, shown, AttachmentTarget::WorkspaceCl, 3, nullptr), 0);
    EXPECT_NE(console.out().find("Workspace changelist: CL-3\nCLID: 12\nAttachments:\n"),
              std::string::npos)
        << console.out();
  }
  // With neither a name nor an Id set, the heading falls back to <no-name>. Once the Id is 4, as
  // further down, it reads ST-4.
  StashChangeList revision;
  revision.GUID = "g1";
  revision.IsLocal = false;
  RequestStashAttachmentsResult stash;
  stash.Attachments->insert_or_assign(std::string("g1"),
                                      ChangeListAttachmentList{Attachment("k.bin", nullptr, 0, 0)});
  {
    // A stash attachment without its file name is listed by its key.
    CapturedConsole console;
    EXPECT_EQ(PrintAttachments(&stash, shown, AttachmentTarget::Stash, 0, &revision), 0);
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/w)\n"
              "Stash: <no-name>  scope:remote  guid:g1\n"
              "Attachments:\n"
              "  k.bin  0.000 B  user:alice  <unknown-time>\n");
  }
  {
    CapturedConsole console;
    // The answer has an entry for g1 only. A stash without an entry is no error: it prints "No
    // attachments found." and returns 0.
    revision.GUID = "other";
    revision.Id = 4;
    EXPECT_EQ(PrintAttachments(&stash, shown, AttachmentTarget::Stash, 0, &revision), 0);
    // The next three calls must return 1: an answer of the wrong type for the target, an answer
    // with an error code, and no answer at all.
    EXPECT_EQ(PrintAttachments(&stash, shown, AttachmentTarget::Repo, 1, nullptr), 1);
    const RequestChangeListAttachmentsResult refused(ResultCode::InvalidParameters);
    EXPECT_EQ(PrintAttachments(&refused, shown, AttachmentTarget::WorkspaceCl, 1, nullptr), 1);
    EXPECT_EQ(PrintAttachments(nullptr, shown, AttachmentTarget::Stash, 0, &revision), 1);
    // There is a single heading in the output, so the failing calls stop before printing theirs.
    EXPECT_EQ(console.out(),
              "Workspace: ws1  (/w)\nStash: ST-4  scope:remote  guid:other\n"
              "No attachments found.\n");
    // Two lines are expected for three failing calls, so a return value of 1 does not imply that a
    // message was printed here.
    EXPECT_EQ(console.err(),
              "Failed to list changelist attachments.\nFailed to list stash attachments.\n");
  }
}

}  // namespace
}  // namespace vscm
