// What history, show-revision and undo-revision send from their options, what they refuse
// before any workspace is loaded, and what they print from the helper's answers.
#include "cli/app/history_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/values/date_time.h"
#include "helper/records/undo_revision_records.h"
#include "helper/records/workspace_selection_records.h"
#include "tests/cli/app/workspace_call_test_util.h"

namespace vscm {
namespace {

using namespace history_commands;
using testing_util::Args;
using testing_util::CapturedConsole;
using testing_util::FromCurrentDirectory;
using testing_util::ParamsOf;

// 2023-11-14 22:13:20 UTC.
constexpr uint64_t kTicks = kUnixEpochTicks + 1'700'000'000ULL * kTicksPerSecond;

// Pins the time zone for the tests that print times. The expected texts show kTicks as 22:13:20,
// which is its UTC time, so a machine set to another zone would otherwise print a different hour
// and perhaps a different day.
class HistoryCommandLineTest : public ::testing::Test {
 protected:
  // The order matters: tzset reads TZ, so the variable has to be set first. The final argument 1
  // makes setenv replace a TZ that the environment already holds.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);  // each test runs in a process of its own
    ::tzset();
  }
};

// Gives the three commands one signature, since PrepareHistory needs an extra out parameter. Its
// file_mode is dropped here and checked in HistoryTargets instead. Any first word other than
// history and show-revision goes to undo-revision, so a misspelled command in a row is tested as
// an undo.
Result<WorkspaceCall> Prepare(const std::vector<std::string>& args) {
  bool file_mode = false;
  if (args.front() == "history") return PrepareHistory(Args(args), &file_mode);
  if (args.front() == "show-revision") return PrepareShowRevision(Args(args));
  return PrepareUndoRevision(Args(args));
}

TEST_F(HistoryCommandLineTest, RefusalsComeBeforeAnyWorkspaceIsLoaded) {
  // The clash depends on which options are present, not on their values: `--file:a --directory:`
  // is refused although the directory is empty.
  const std::string both = "file and directory cannot both be specified.";
  // The count must also fit the 32-bit field it is sent in, so 99999999999 is refused like a word
  // or a negative number. An empty `--count:` is no error; it means the default of 50.
  const std::string count = "Invalid value for: count (expected an integer > 0)";
  const std::string clid = "Invalid value for: clid (expected an integer > 0)";
  // A target of 0 is allowed, unlike the changelist to undo, which must be above 0. An empty
  // --target-clid is refused rather than treated as left out.
  const std::string target = "Invalid value for: target-clid (expected an integer >= 0)";
  testing_util::ExpectRefusals(
      {
          {{"history", "--file:a", "--directory:"}, both},
          {{"history", "--files:", "--directory:d"}, both},
          {{"history", "--count:0"}, count},
          {{"history", "--count:-3"}, count},
          {{"history", "--count:ten"}, count},
          {{"history", "--count:99999999999"}, count},
          {{"history", "--file:"}, "Missing required option: file"},
          {{"history", "--files:[]"}, "Missing required option: file"},
          {{"history", "--directory:  "}, "Missing required option: directory"},
          {{"show-revision"}, "Missing required option: clid"},
          {{"show-revision", "--clid: "}, "Missing required option: clid"},
          {{"undo-revision"}, "Missing required option: clid"},
          {{"undo-revision", "--clid:0"}, clid},
          {{"undo-revision", "--clid:-1"}, clid},
          {{"undo-revision", "--clid:CL-4"}, clid},
          {{"undo-revision", "--clid:4", "--target-clid:"}, target},
          {{"undo-revision", "--clid:4", "--target-clid:CL-1"}, target},
      },
      &Prepare);
}

// A single --file fills File, and --files fills Files even for one entry. Given together, they
// fill Files with the --file path first, and File stays unset. File mode is on for either option
// and off for a directory or no target.
TEST_F(HistoryCommandLineTest, HistoryTargets) {
  const struct {
    std::vector<std::string> args;
    bool file_mode;
    std::optional<std::string> file;
    // Unset and empty differ here: a row without --files expects no list at all, not a list of
    // length zero.
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> directory;
    int32_t count;
  } cases[] = {
      {{"history"}, false, std::nullopt, std::nullopt, std::nullopt, 50},
      {{"history", "--count:"}, false, std::nullopt, std::nullopt, std::nullopt, 50},
      {{"history", "--count: +7 "}, false, std::nullopt, std::nullopt, std::nullopt, 7},
      {{"history", "--file:a.txt"},
       true,
       FromCurrentDirectory("a.txt"),
       std::nullopt,
       std::nullopt,
       50},
      {{"history", "--files:a.txt"},
       true,
       std::nullopt,
       std::vector<std::string>{FromCurrentDirectory("a.txt")},
       std::nullopt,
       50},
      {{"history", "--file:a", "--files:[\"/b\"]", "--count:2"},
       true,
       std::nullopt,
       std::vector<std::string>{FromCurrentDirectory("a"), "/b"},
       std::nullopt,
       2},
      {{"history", "--directory: src "},
       false,
       std::nullopt,
       std::nullopt,
       FromCurrentDirectory("src"),
       50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Starts as the opposite of the expected value, so the check below fails if PrepareHistory
    // does not write its out parameter.
    bool file_mode = !c.file_mode;
    const Result<WorkspaceCall> call = PrepareHistory(Args(c.args), &file_mode);
    const auto params = ParamsOf<GetHistoryParams>(call);
    EXPECT_EQ(call->command, "GetHistory");
    EXPECT_FALSE(call->refresh_after_load);
    EXPECT_EQ(file_mode, c.file_mode);
    EXPECT_EQ(params.File, c.file);
    EXPECT_EQ(params.Files, c.files);
    EXPECT_EQ(params.Directory, c.directory);
    EXPECT_EQ(params.Count, c.count);
  }
}

TEST_F(HistoryCommandLineTest, RevisionIds) {
  // show-revision leaves the id to the helper; undo-revision sends the number it read.
  EXPECT_EQ(ParamsOf<ShowRevisionParams>(Prepare({"show-revision", "--clid:abc"})).CLID, "abc");
  // The ids are parsed and written out again, so "007" is sent as "7" and " 0 " as "0", whereas
  // add passes "007" on as typed. A description of blanks is sent as none.
  const Result<WorkspaceCall> call =
      Prepare({"undo-revision", "--clid:007", "--target-clid: 0 ", "--description:  "});
  const auto undo = ParamsOf<UndoRevisionParams>(call);
  EXPECT_EQ(call->command, "UndoRevision");
  EXPECT_EQ(undo.CLID, "7");
  EXPECT_EQ(undo.TargetCLID, "0");
  EXPECT_EQ(undo.Description, std::nullopt);
  // A leading plus sign is accepted and dropped. Leaving out --target-clid keeps TargetCLID unset,
  // which is distinct from the explicit "0" above.
  const auto plain = ParamsOf<UndoRevisionParams>(
      Prepare({"undo-revision", "--clid:+12", "--description:Back out"}));
  EXPECT_EQ(plain.CLID, "12");
  EXPECT_EQ(plain.TargetCLID, std::nullopt);
  EXPECT_EQ(plain.Description, "Back out");
}

// Makes a history entry whose user, branch, operation and revision are fixed, so a row varies the
// id, the time and the description. The fixed values appear in the expected lines as alice, main,
// edit and r3.
GetHistoryResult::HistoryEntry Entry(uint64_t clid, uint64_t ticks, std::string description) {
  GetHistoryResult::HistoryEntry e;
  e.CLID = clid;
  e.TimeStamp = ticks;
  e.User = "alice";
  e.Branch = "main";
  e.Description = std::move(description);
  e.Operation = "edit";
  e.Revision = 3;
  return e;
}

// Columns are separated by two blanks, and the separator stays when the description is empty. A
// time of 0 or one above kMaxTicks is printed as "-". In " two\r\nlines\n " the ends are trimmed
// and the carriage return and the line feed each become a blank, which leaves two blanks between
// the words.
TEST_F(HistoryCommandLineTest, HistoryLines) {
  // Exactly at the limit: 140 characters are printed whole, while one more is cut and replaced by
  // an ellipsis.
  const std::string exactly(140, 'd');
  const struct {
    GetHistoryResult::HistoryEntry entry;
    bool with_operation;
    std::string line;
  } cases[] = {
      {Entry(12, kTicks, "First"), false, "12  2023-11-14 22:13:20  alice  main  First"},
      {Entry(12, kTicks, "First"), true, "12  2023-11-14 22:13:20  alice  main  edit  r3  First"},
      {Entry(1, 0, ""), false, "1  -  alice  main  "},
      {Entry(1, static_cast<uint64_t>(kMaxTicks) + 1, "x"), false, "1  -  alice  main  x"},
      {Entry(2, kTicks, " two\r\nlines\n "), false,
       "2  2023-11-14 22:13:20  alice  main  two  lines"},
      {Entry(3, kTicks, exactly), false, "3  2023-11-14 22:13:20  alice  main  " + exactly},
      {Entry(3, kTicks, exactly + "e"), false,
       "3  2023-11-14 22:13:20  alice  main  " + exactly + "\u2026"},
      // Characters, not bytes: 141 two-byte letters are cut after the 140th.
      {Entry(4, kTicks,
             [] {
               // Each of these letters takes two bytes in UTF-8, so the text is 282 bytes long. A
               // cut after 140 bytes would keep just 70 letters.
               std::string s;
               for (int i = 0; i < 141; ++i) s += "\u00e9";
               return s;
             }()),
       false,
       "4  2023-11-14 22:13:20  alice  main  " +
           [] {
             // The expected text keeps 140 letters, or 280 bytes, and then adds the ellipsis, so
             // the printed description is 141 characters long.
             std::string s;
             for (int i = 0; i < 140; ++i) s += "\u00e9";
             return s + "\u2026";
           }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHistoryEntry(c.entry, c.with_operation), c.line);
  }
  // An entry with nothing filled in still prints each column: placeholders for the texts, "-" for
  // the time and r0 for the revision. The number of columns therefore does not depend on the data.
  GetHistoryResult::HistoryEntry blank;
  EXPECT_EQ(FormatHistoryEntry(blank, true), "0  -  <user>  <branch>  <op>  r0  ");
}

TEST_F(HistoryCommandLineTest, HistoryListings) {
  GetHistoryResult directory;
  directory.Entries = {Entry(5, kTicks, "Second"), Entry(4, kTicks, "First")};
  GetHistoryResult one_file;
  // One history without a name: a single file is printed with neither a heading nor an indent.
  one_file.FileHistories = std::vector<GetHistoryResult::FileHistory>(1);
  one_file.FileHistories->front().Revisions = {Entry(5, kTicks, "Second")};
  GetHistoryResult two_files;
  two_files.FileHistories = std::vector<GetHistoryResult::FileHistory>(2);
  two_files.FileHistories->at(0).Name = "/a.txt";
  two_files.FileHistories->at(0).Revisions = {Entry(5, kTicks, "Second")};
  GetHistoryResult empty;
  const struct {
    const GetHistoryResult* answer;
    bool file_mode;
    std::string out;
  } cases[] = {
      {&directory, false,
       "5  2023-11-14 22:13:20  alice  main  Second\n4  2023-11-14 22:13:20  alice  main  First\n"},
      {&one_file, true, "5  2023-11-14 22:13:20  alice  main  edit  r3  Second\n"},
      {&two_files, true,
       "/a.txt\n  5  2023-11-14 22:13:20  alice  main  edit  r3  Second\n<file>\n  <no history>\n"},
      {&empty, false, "<no history>\n"},
      {&empty, true, "<no history>\n"},
  };
  for (const auto& c : cases) {
    CapturedConsole console;
    EXPECT_EQ(PrintHistory(c.answer, c.file_mode), 0);
    EXPECT_EQ(console.out(), c.out);
  }
  CapturedConsole console;
  // A success code is not enough. This is a plain result without history data, so PrintHistory
  // treats it as a failure and prints the general text.
  const VorlenResult ok_plain(ResultCode::Ok, "");
  const VorlenResult refused(ResultCode::InvalidParameters, "File not found in workspace: /x");
  GetHistoryResult failed(ResultCode::Failed);
  EXPECT_EQ(PrintHistory(nullptr, false), 1);
  EXPECT_EQ(PrintHistory(&ok_plain, false), 1);
  EXPECT_EQ(PrintHistory(&refused, true), 1);
  EXPECT_EQ(PrintHistory(&failed, true), 1);
  EXPECT_EQ(console.out(), "");
  // Four failing calls give three lines. The refusal's own message replaces the general text, and
  // the last call, a typed result with a failing code and no message, adds nothing.
  EXPECT_EQ(console.err(),
            "Failed to retrieve history.\nFailed to retrieve history.\n"
            "File not found in workspace: /x\n");
}

// Builds an operation without move data; a caller that wants a move fills in MS or MD afterwards.
// A revision or size of 0 is left out of the printed line.
ChangeList::Operation RevisionOp(const char* op, const char* file, uint32_t revision,
                                 int64_t size) {
  ChangeList::Operation o;
  o.Op = OpStringConverter::Intern(op);
  o.F = file;
  o.R = revision;
  o.FS = size;
  return o;
}

TEST_F(HistoryCommandLineTest, ShowRevision) {
  ShowRevisionResult answer;
  answer.Revision = ChangeList();
  // A reference into the answer, so the later changes to cl.T and cl.D also change what the second
  // print shows.
  ChangeList& cl = *answer.Revision;
  cl.Id = 2;
  cl.R = RepositoryStrings::Intern("Game");
  cl.B = BranchStrings::Intern("main");
  cl.U = UserStrings::Intern("alice");
  cl.T = kTicks;
  cl.D = "Move\nthings";
  ChangeList::Operation moved_to = RevisionOp("add", "/new/b.txt", 1, 10);
  // MS carries the old path of a moved file. It is printed to the left of the arrow, and the
  // missing other end becomes <unknown>.
  moved_to.MS.emplace();
  moved_to.MS->File = "/old/b.txt";
  ChangeList::Operation moved_from = RevisionOp("delete", "/old/b.txt", 2, 0);
  // An MD that is present but empty still marks the operation as a move, so both ends are printed
  // as <unknown>.
  moved_from.MD.emplace();
  // /A.txt is given last but listed first, which shows that the listing sorts the operations and
  // does not keep the order of the answer.
  answer.Operations = {RevisionOp("edit", "/a.txt", 3, 5), moved_to, moved_from,
                       RevisionOp("edit", "/A.txt", 0, 0)};
  answer.OperationCount = 4;
  {
    CapturedConsole console;
    EXPECT_EQ(PrintShowRevision(&answer, WorkspaceShown{"ws1", "/w/ws1"}), 0);
    EXPECT_EQ(console.out(),
              "Workspace:\n"
              "  Name: ws1\n"
              "  Path: /w/ws1\n"
              "Revision:\n"
              "  ID         : 2\n"
              "  Repository : Game\n"
              "  Branch     : main\n"
              "  User       : alice\n"
              "  Workspace  : <workspace>\n"
              "  Timestamp  : 2023-11-14 22:13:20\n"
              "  Operations : 4\n"
              "  Description: Move things\n"
              "\n"
              "Operations:\n"
              "  edit  /A.txt\n"
              "  edit  /a.txt r3 size:5\n"
              "  add  /new/b.txt r1 size:10 move:/old/b.txt-><unknown>\n"
              "  delete  /old/b.txt r2 move:<unknown>-><unknown>\n");
  }
  // Second pass over the same answer, with no operations, no time and a blank description. The
  // missing time reads <unknown-time> here, not the "-" of the history lines.
  answer.Operations->clear();
  cl.T = 0;
  cl.D = " ";
  {
    CapturedConsole console;
    EXPECT_EQ(PrintShowRevision(&answer, WorkspaceShown{"ws1", ""}), 0);
    EXPECT_NE(console.out().find("  Timestamp  : <unknown-time>\n"), std::string::npos);
    EXPECT_NE(console.out().find("  Description: <no description>\n"), std::string::npos);
    EXPECT_NE(console.out().find("\nOperations:\n  <none>\n"), std::string::npos);
  }
  CapturedConsole console;
  const VorlenResult plain(ResultCode::InvalidParameters, "invalid CLID");
  ShowRevisionResult missing;
  EXPECT_EQ(PrintShowRevision(&plain, WorkspaceShown{"ws1", ""}), 1);
  // A successful answer without a revision returns 2, which sets "not found" apart from a failed
  // request, which returns 1.
  EXPECT_EQ(PrintShowRevision(&missing, WorkspaceShown{"ws1", ""}), 2);
  EXPECT_EQ(console.err(), "Failed to retrieve revision.\nRevision not found.\n");
}

TEST_F(HistoryCommandLineTest, UndoRevisionReport) {
  UndoRevisionResult answer;
  answer.SourceCLID = 7;
  answer.TargetCLID = 3;
  answer.AppliedCount = 1;
  answer.SkippedCount = 1;
  answer.MergeSessionItemCount = 1;
  answer.MergeSession.emplace();
  // The digits are given in mixed case and expected back in lower case, so the report prints the
  // parsed id, not the text it came from. Parse's result is dereferenced unchecked, so the literal
  // must stay a valid GUID.
  answer.MergeSession->SessionId = *Guid::Parse("0123ABCD-4567-89ab-cdef-0123456789AB");
  // One entry for each outcome: applied, waiting for a merge, and neither. Just the last is listed
  // under "Skipped Entries:", and since it holds only a file, its operation and reason are printed
  // as placeholders.
  UndoRevisionEntry applied, merged, skipped;
  applied.Applied = true;
  merged.RequiresMergeSession = true;
  skipped.File = "/a.txt";
  answer.Entries = {applied, merged, skipped};
  {
    CapturedConsole console;
    EXPECT_EQ(PrintUndoRevision(&answer), 0);
    EXPECT_EQ(console.out(),
              "Undo Revision:\n"
              "  Source CLID        : 7\n"
              "  Target Workspace CL: CL-3\n"
              "  Applied            : 1\n"
              "  Skipped            : 1\n"
              "  Merge session items: 1\n"
              "  Merge session ID    : 0123abcd-4567-89ab-cdef-0123456789ab\n"
              "\n"
              "Skipped Entries:\n"
              "  <op>  /a.txt  reason: <no reason>\n");
  }
  // With nothing skipped and no merge session, both parts are left out of the report. The target
  // was never set, so it reads <unknown> instead of a CL- number.
  UndoRevisionResult clean;
  clean.SourceCLID = 7;
  clean.Entries = {applied};
  {
    CapturedConsole console;
    EXPECT_EQ(PrintUndoRevision(&clean), 0);
    EXPECT_EQ(console.out().find("Merge session ID"), std::string::npos);
    EXPECT_EQ(console.out().find("Skipped Entries:"), std::string::npos);
    EXPECT_NE(console.out().find("  Target Workspace CL: <unknown>\n"), std::string::npos);
  }
  CapturedConsole console;
  const VorlenResult plain(ResultCode::InvalidParameters, "invalid clid");
  UndoRevisionResult refused;
  refused.Code = ResultCode::InvalidParameters;
  refused.Msg = "unknown target changelist: 9";
  // A plain result gets the general text and its own message is not shown, while a typed result
  // has its Msg printed. PrintHistory differs: it does show the message of a plain refusal.
  EXPECT_EQ(PrintUndoRevision(&plain), 1);
  EXPECT_EQ(PrintUndoRevision(&refused), 1);
  EXPECT_EQ(console.err(), "Failed to undo revision.\nunknown target changelist: 9\n");
}

}  // namespace
}  // namespace vscm
