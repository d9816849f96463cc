// The external compare and merge tools on a real workspace served by a real server, with small
// shell scripts as the tools: a three-way merge with the other side pulled from the depot, the
// table of tool configurations (two-way only, no %MERGE_FILE%, automatic attempts, PATH lookup,
// a missing relative path), hostile file names passed as one argument, a tool named like a
// file of the current folder, the cancel of a merge wait and the shutdown during one, the
// compare, and the accepted result and forced revision with the flags they leave.
#include "workspace/merge/external_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/workspace/merge/merge_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::WriteFile;
using namespace std::chrono_literals;

// The environment belongs to the whole process, so a PATH set here also counts for tool names that
// the workspace's worker resolves. The guard must therefore outlive the requests that depend on
// it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty old_ means the variable was not set at all, which differs from set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again instead of being left behind empty.
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name has to outlive the guard; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Adds tool scripts and three small input files to the hosted workspace. The scripts write what
// they were given into their output, so the merged content tells which program ran and with which
// arguments.
class ExternalToolsTest : public HostedWorkspaceTest {
 protected:
  void SetUp() override {
    HostedWorkspaceTest::SetUp();
    tools_ = dir_ / "tools";
    // Three-way: records the three inputs into the output.
    Script("merge3",
           "printf 'yours=%s theirs=%s base=%s' \"$(cat \"$1\")\" \"$(cat \"$2\")\" "
           "\"$(cat \"$3\")\" > \"$4\"\n");
    // The output is the third argument here and the fourth in merge3, matching the two templates
    // in ThreeWay(). With the inputs below it writes "two-way Y".
    Script("merge2", "printf 'two-way %s' \"$(cat \"$1\")\" > \"$3\"\n");
    // Writes to whatever its first argument names, so the argument template alone decides which
    // file is overwritten.
    Script("into-base", "printf 'merged into base' > \"$1\"\n");
    Script("fails", "exit 1\n");
    Script("auto-ok", "printf 'auto' > \"$1\"\n");
    // Records the number of arguments and the first one. A file name that was split on its spaces
    // would show up as a count above 2.
    Script("count", "printf '%s\\n' \"$#\" \"$1\" > \"$2\"\n");
    WriteFile(dir_ / "in/yours.txt", "Y");
    WriteFile(dir_ / "in/theirs.txt", "T");
    WriteFile(dir_ / "in/base.txt", "B");
  }
  std::string Script(const std::string& name, const std::string& body) {
    return WriteToolScript(tools_ / name, body);
  }
  // The trailing underscore keeps the method from hiding the type Tool inside the class.
  std::string Tool_(const std::string& name) const { return (tools_ / name).string(); }
  std::string In(const std::string& name) const { return (dir_ / "in" / name).string(); }

  // A merge of the three files under "in", which needs nothing from the depot. Requests built this
  // way share base.txt, so a tool that writes into the base changes the input of later merges.
  std::shared_ptr<RequestMergeAgainst> LocalMerge(const Tool& tool) {
    auto request = std::make_shared<RequestMergeAgainst>();
    request->Yours.Path = In("yours.txt");
    request->Theirs.Path = In("theirs.txt");
    // No such revision has to exist for a local file. The number only has to come back as
    // MergedRevision, and 4 cannot be mistaken for a default or for the depot's revision 1.
    request->Theirs.Revision = 4;
    request->Base.Path = In("base.txt");
    request->Tool = tool;
    return request;
  }
  // Fills both the two-way and the three-way command, so the output shows which was chosen:
  // "two-way Y" comes from merge2, "yours=Y theirs=T base=B" from merge3.
  Tool ThreeWay() const {
    Tool tool;
    tool.MergeExecutable = Tool_("merge2");
    tool.MergeArguments = "%WORKSPACE_FILE% %TARGET_FILE% %MERGE_FILE%";
    tool.ThreeWayMergeExecutable = Tool_("merge3");
    tool.ThreeWayMergeArguments = "%WORKSPACE_FILE% %TARGET_FILE% %COMMON_FILE% %MERGE_FILE%";
    return tool;
  }

  fs::path tools_;
};

// Each side has its own content: the local edit "mine", and "bravo" and "alpha" pulled from the
// depot at revision 1. Swapped sides, or a base read from the edited local file, would change the
// output string.
TEST_F(ExternalToolsTest, ThreeWayMergeWithTheOtherSideFromTheDepot) {
  WriteLocal("/doc/a.txt", "mine");
  auto request = std::make_shared<RequestMergeAgainst>();
  request->Yours.Path = Local("/doc/a.txt").string();
  request->Theirs = {"/doc/b.txt", /*FromDepot=*/true, 1};
  request->Base = {"/doc/a.txt", /*FromDepot=*/true, 1};
  request->Tool = ThreeWay();
  ASSERT_EQ(CodeOf(Run(request)), ResultCode::Ok);
  // MergeState tells whether there is a merged file (0) or none (-1), separately from the result
  // code. A request can answer Ok and still have merged nothing, as when the tool exits 1.
  ASSERT_EQ(request->MergeState, 0);
  EXPECT_TRUE(request->ThreeWay);
  EXPECT_FALSE(request->AutoMerged);
  EXPECT_EQ(request->MergedRevision, 1);
  ASSERT_TRUE(request->MergedFilePath);
  EXPECT_EQ(ReadFile(*request->MergedFilePath), "yours=mine theirs=bravo base=alpha");
  // The output lives in a private folder under the workspace's temporary folder.
  const fs::path folder = fs::path(*request->MergedFilePath).parent_path();
  EXPECT_EQ(folder.parent_path(), fs::path(ws_->Paths().TempFolder));
  // Masked to the permission bits this must be 0700: full access for the owner and none for group
  // or others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A depot side that cannot be had fails the merge with the pull's code.
  auto missing = std::make_shared<RequestMergeAgainst>();
  missing->Yours = request->Yours;
  // Only this side differs from the merge that succeeded above, so the failure can come from
  // nothing else.
  missing->Theirs = {"/doc/none.txt", true, 1};
  missing->Base = request->Base;
  missing->Tool = ThreeWay();
  EXPECT_NE(CodeOf(Run(missing)), ResultCode::Ok);
  EXPECT_EQ(missing->MergeState, -1);
}

// Each row starts from the working three-way merge and changes one aspect of the tool or the
// request. The code and the state are expected separately, because a tool that runs and fails
// gives Ok with -1, while a tool that cannot be found gives an error code.
TEST_F(ExternalToolsTest, ToolConfigurations) {
  // The tools folder lets the bare name "merge3" resolve. The system folders stay in PATH for
  // programs such as cat that the scripts call.
  ScopedEnv path("PATH", tools_.string() + ":/usr/bin:/bin");
  struct Case {
    const char* name;
    std::function<void(Tool&, RequestMergeAgainst&)> setup;
    ResultCode code;
    int32_t state;
    bool auto_merged;
    bool three_way;
    std::string output;  // content of the merged file; "<base>" when it must be the base file
  } cases[] = {
      {"three-way", [](Tool&, RequestMergeAgainst&) {}, ResultCode::Ok, 0, false, true,
       "yours=Y theirs=T base=B"},
      {"two-way only", [](Tool&, RequestMergeAgainst& r) { r.TwoWayOnly = true; }, ResultCode::Ok,
       0, false, false, "two-way Y"},
      {"no %MERGE_FILE%: the base is the output",
       [this](Tool& t, RequestMergeAgainst&) {
         t.ThreeWayMergeExecutable = Tool_("into-base");
         // Without %MERGE_FILE% the tool gets no separate output path. The script's first argument
         // is then the base file, and the request must name that file as the merged one.
         t.ThreeWayMergeArguments = "%COMMON_FILE%";
       },
       ResultCode::Ok, 0, false, true, "<base>"},
      {"auto-merge exits 1 and falls back",
       [this](Tool& t, RequestMergeAgainst&) {
         t.SupportsAutoMerge = true;
         // The attempt exits 1, so the interactive three-way tool has to run after it, and
         // AutoMerged stays false.
         t.AutoMergeExecutable = Tool_("fails");
         t.AutoMergeArguments = "%MERGE_FILE%";
       },
       ResultCode::Ok, 0, false, true, "yours=Y theirs=T base=B"},
      {"auto-merge succeeds",
       [this](Tool& t, RequestMergeAgainst&) {
         t.SupportsAutoMerge = true;
         // The content "auto" also shows that merge3 did not run afterwards and write over it.
         // ThreeWay is false although a three-way command is configured.
         t.AutoMergeExecutable = Tool_("auto-ok");
         t.AutoMergeArguments = "%MERGE_FILE%";
       },
       ResultCode::Ok, 0, true, false, "auto"},
      {"auto-merge not asked for",
       [this](Tool& t, RequestMergeAgainst& r) {
         t.SupportsAutoMerge = true;
         t.AutoMergeExecutable = Tool_("auto-ok");
         t.AutoMergeArguments = "%MERGE_FILE%";
         // The automatic tool would succeed if it were started, so the output of merge3 proves
         // that it was skipped.
         r.TryAutoMerge = false;
       },
       ResultCode::Ok, 0, false, true, "yours=Y theirs=T base=B"},
      {"bare name through PATH",
       [](Tool& t, RequestMergeAgainst&) { t.ThreeWayMergeExecutable = "merge3"; }, ResultCode::Ok,
       0, false, true, "yours=Y theirs=T base=B"},
      {"relative path not searched",
       [](Tool& t, RequestMergeAgainst&) { t.ThreeWayMergeExecutable = "nosuch/merge3"; },
       ResultCode::CannotFindDiffTool, -1, false, false, ""},
      {"tool exits 1: no merged file",
       [this](Tool& t, RequestMergeAgainst&) { t.ThreeWayMergeExecutable = Tool_("fails"); },
       ResultCode::Ok, -1, false, false, ""},
      {"blank command",
       [](Tool& t, RequestMergeAgainst&) {
         // Both commands are blanked so that neither can stand in for the other. Having no command
         // gives FailedToRunDiffTool, unlike a named program that does not resolve, which gives
         // CannotFindDiffTool.
         t.ThreeWayMergeExecutable = "  ";
         t.MergeExecutable = "";
       },
       ResultCode::FailedToRunDiffTool, -1, false, false, ""},
      {"extensions differ",
       [this](Tool&, RequestMergeAgainst& r) { r.Theirs.Path = In("theirs.md"); },
       ResultCode::Failed, -1, false, false, ""},
      {"a side is missing",
       [this](Tool&, RequestMergeAgainst& r) { r.Base.Path = In("absent.txt"); },
       ResultCode::Failed, -1, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "%COMMON_FILE%" row overwrites the base. Without this reset the rows after it would
    // expect "base=B" but read "merged into base".
    WriteFile(dir_ / "in/base.txt", "B");
    Tool tool = ThreeWay();
    auto request = LocalMerge(tool);
    // The row changes the request's own copy of the tool; a change to the local variable would no
    // longer reach the request.
    c.setup(*request->Tool, *request);
    EXPECT_EQ(CodeOf(Run(request)), c.code);
    EXPECT_EQ(request->MergeState, c.state);
    // The expected flags and output of rows that merge nothing are fillers, and there is no merged
    // path to read.
    if (c.state != 0) continue;
    EXPECT_EQ(request->AutoMerged, c.auto_merged);
    EXPECT_EQ(request->ThreeWay, c.three_way);
    EXPECT_EQ(request->MergedRevision, 4);
    ASSERT_TRUE(request->MergedFilePath);
    if (c.output == "<base>") {
      EXPECT_EQ(*request->MergedFilePath, In("base.txt"));
      EXPECT_EQ(ReadFile(In("base.txt")), "merged into base");
    } else {
      EXPECT_EQ(ReadFile(*request->MergedFilePath), c.output);
    }
  }
}

TEST_F(ExternalToolsTest, HostileNamesAreOneArgumentAndToolsNeverComeFromTheCurrentFolder) {
  // The name holds no slash, so it is a single file name, and it ends in .txt because a merge of
  // sides with different extensions fails.
  const std::string hostile =
      (dir_ / "in/my file \"q\" 'x'; touch pwned; $(touch pwned2).txt").string();
  WriteFile(hostile, "Y");
  Tool tool;
  // No three-way command is set, so the merge falls to this two-way one although a base is given.
  tool.MergeExecutable = Tool_("count");
  tool.MergeArguments = "%WORKSPACE_FILE% %MERGE_FILE%";  // no quotes: a name still stays whole
  auto request = LocalMerge(tool);
  request->Yours.Path = hostile;
  {
    // Whatever the shell would do with the name, it is never run through one.
    const fs::path old = fs::current_path();
    // The touch commands inside the name use relative paths, so a shell would create pwned and
    // pwned2 in this folder, where the checks below look for them.
    fs::current_path(dir_ / "in");
    ASSERT_EQ(CodeOf(Run(request)), ResultCode::Ok);
    fs::current_path(old);
  }
  ASSERT_EQ(request->MergeState, 0);
  // Two arguments, the first being the whole name with its spaces and quotes unchanged.
  EXPECT_EQ(ReadFile(*request->MergedFilePath), "2\n" + hostile + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "in/pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "in/pwned2"));

  // A tool named like a file of the current folder is not taken from there, with or without
  // "." and empty entries in PATH.
  WriteFile(dir_ / "cwd/mergetool", "#!/bin/sh\ntouch \"$0.ran\"\n");
  ::chmod((dir_ / "cwd/mergetool").c_str(), 0755);
  const fs::path old = fs::current_path();
  fs::current_path(dir_ / "cwd");
  // The current folder is left out, named as ".", and implied by empty entries, which a shell
  // would read as the current folder. The expected code relies on /usr/bin and /bin having no
  // "mergetool" of their own.
  for (const char* entries : {"/usr/bin:/bin", ".:/usr/bin", ":/usr/bin:"}) {
    ScopedEnv path("PATH", entries);
    Tool named;
    named.MergeExecutable = "mergetool";
    named.MergeArguments = "%MERGE_FILE%";
    auto r = LocalMerge(named);
    EXPECT_EQ(CodeOf(Run(r)), ResultCode::CannotFindDiffTool) << entries;
  }
  fs::current_path(old);
  // The script would leave this file beside itself if it were run.
  EXPECT_FALSE(fs::exists(dir_ / "cwd/mergetool.ran"));
}

TEST_F(ExternalToolsTest, CancelEndsTheWaitNotTheProgram) {
  // A short interval between checks makes the wait notice the cancel quickly.
  ws_->Tools().SetMergePollInterval(20ms);
  HeldTools held(dir_.path());
  Tool tool;
  tool.MergeExecutable = held.Write(tools_ / "held");
  tool.MergeArguments = "%MERGE_FILE%";
  auto request = LocalMerge(tool);
  // Queued directly, because Run() would block until the request completed and leave no moment to
  // cancel it.
  ws_->AddRequest(request);
  // The cancel has to hit the wait for the program and not an earlier step, so the test holds back
  // until this status appears. The text must match the workspace's own exactly.
  ASSERT_TRUE(WaitFor([&] {
    return ws_->GetCurrentRequestStatus() ==
           std::optional<std::string>("Waiting for merge application to return");
  }));
  EXPECT_TRUE(ws_->CancelCurrentRequest());
  ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
  EXPECT_FALSE(held.AnyEnded());  // the wait ended, the program runs on
  // A cancelled merge ends like one whose tool exited 1: the code is Ok and only MergeState says
  // that nothing was merged.
  EXPECT_EQ(CodeOf(request->Result()), ResultCode::Ok);
  EXPECT_EQ(request->MergeState, -1);
  held.Release();

  // Without a cancel the wait has no time limit: a program that takes its time, many checks
  // long, is waited for and its merge counts.
  Script("takes-its-time", "sleep 1\nprintf 'merged at last' > \"$1\"\n");
  // With a check every 20 ms, the one-second sleep spans about 50 checks.
  tool.MergeExecutable = Tool_("takes-its-time");
  auto patient = LocalMerge(tool);
  EXPECT_EQ(CodeOf(Run(patient)), ResultCode::Ok);
  EXPECT_EQ(patient->MergeState, 0);
  EXPECT_EQ(ReadFile(*patient->MergedFilePath), "merged at last");
}

// The shutdown joins the worker: a merge program still open must not hold it, and after an
// automatic attempt given up no interactive program is started.
TEST_F(ExternalToolsTest, AShutdownEndsTheWaitNotTheProgram) {
  // Shared by both rounds and checked once after them; the interactive tool would create it by
  // merely starting.
  const fs::path started = dir_ / "interactive.ran";
  Script("interactive", "touch '" + started.string() + "'\n");
  const struct {
    const char* what;
    bool automatic;
  } cases[] = {{"the merge program", false}, {"the automatic attempt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before shut its workspace down and released it, so the second needs a new one. The
    // merge uses local files only, so the branch's history need not be applied again.
    if (!ws_) StartWorkspace();
    // Set in every round, since the interval is set through the workspace, which is a new one in
    // the second round.
    ws_->Tools().SetMergePollInterval(20ms);
    const std::string name = c.automatic ? "held-auto" : "held-merge";
    fs::create_directories(dir_ / name);
    HeldTools held(dir_ / name);
    const std::string slow = held.Write(tools_ / name);
    Tool tool;
    // In the automatic round the held program is the attempt, and "interactive" is the fallback
    // that a failed attempt would start. Giving up at shutdown must not count as such a failure.
    tool.MergeExecutable = c.automatic ? Tool_("interactive") : slow;
    tool.MergeArguments = "%MERGE_FILE%";
    if (c.automatic) {
      tool.SupportsAutoMerge = true;
      tool.AutoMergeExecutable = slow;
      tool.AutoMergeArguments = "%MERGE_FILE%";
    }
    auto request = LocalMerge(tool);
    ws_->AddRequest(request);
    ASSERT_TRUE(WaitFor([&] {
      return ws_->GetCurrentRequestStatus() ==
             std::optional<std::string>("Waiting for merge application to return");
    }));
    ws_->Shutdown();
    EXPECT_FALSE(held.AnyEnded());  // the shutdown did not wait for the program
    // Checked without waiting: the request has to be finished by the time Shutdown() returns.
    EXPECT_TRUE(request->Completed());
    EXPECT_EQ(request->MergeState, -1);
    ws_.reset();
  }
  EXPECT_FALSE(fs::exists(started));
}

TEST_F(ExternalToolsTest, CompareStartsTheToolWithPreparedSides) {
  const fs::path record = dir_ / "compare.txt";
  // Ends each argument with a bar, so the boundaries between arguments stay visible even when a
  // value holds spaces.
  Script("compare", "printf '%s|' \"$@\" > \"" + record.string() + "\"\n");
  // The compare runs as its own request kind, through the queue like every other.
  auto compare = std::make_shared<RequestCompareAgainst>();
  compare->File1.Path = In("yours.txt");
  compare->File2.Path = "/doc/a.txt";
  compare->File2.Kind = CompareSource::kRepositoryRevision;
  compare->File2.Revision = 1;
  compare->Tool = Tool();
  compare->Tool->CompareExecutable = Tool_("compare");
  // The local side is described by its path and the depot side by name and revision, so the record
  // reads "<path of yours.txt>|a.txt#1|<pulled file>|".
  compare->Tool->CompareArguments = "\"%FILE1_DESC%\" %FILE2_DESC% %FILE2%";
  ASSERT_EQ(CodeOf(Run(compare)), ResultCode::Ok);
  // The request's completion does not show that the tool has written its record. The shell creates
  // the file before printf fills it, so existence alone is not enough.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(record) && !ReadFile(record).empty(); }));
  const std::string text = ReadFile(record);
  EXPECT_EQ(text.substr(0, text.find("|a.txt#1|")), In("yours.txt"));
  // 9 is the length of "|a.txt#1|". What follows is the path of the pulled file, whose closing bar
  // is cut off below.
  const std::string pulled = text.substr(text.find("|a.txt#1|") + 9);
  EXPECT_EQ(ReadFile(pulled.substr(0, pulled.size() - 1)), "alpha");

  struct Refusal {
    const char* name;
    std::function<void(RequestCompareAgainst&)> change;
    ResultCode code;
  } refusals[] = {
      {"no tool", [](RequestCompareAgainst& c) { c.Tool.reset(); }, ResultCode::InvalidParameters},
      {"extensions differ", [](RequestCompareAgainst& c) { c.File2.Path = "/doc/a.md"; },
       ResultCode::InvalidParameters},
      {"blank path", [](RequestCompareAgainst& c) { c.File1.Path = " "; },
       ResultCode::InvalidParameters},
      {"missing local file", [this](RequestCompareAgainst& c) { c.File1.Path = In("absent.txt"); },
       ResultCode::InvalidParameters},
      {"tool not found",
       [](RequestCompareAgainst& c) { c.Tool->CompareExecutable = "no/such/tool"; },
       ResultCode::CannotFindDiffTool},
  };
  // Each refusal is one change to the compare that just worked, made on a new request so that the
  // changes do not add up. Different extensions give InvalidParameters here, where a merge answers
  // Failed.
  for (const Refusal& r : refusals) {
    auto changed = std::make_shared<RequestCompareAgainst>();
    changed->File1 = compare->File1;
    changed->File2 = compare->File2;
    changed->Tool = compare->Tool;
    r.change(*changed);
    EXPECT_EQ(CodeOf(Run(changed)), r.code) << r.name;
  }
}

TEST_F(ExternalToolsTest, CompareAgainstStashRevisions) {
  // Three revisions of one local stash of /doc/a.txt; the newest is a changelist revision.
  const uint64_t cl = 9100;
  ws_->CreateWorkspaceCL(cl, "stashed");
  auto edit = std::make_shared<RequestMarkForEdit>();
  edit->Files = {Uid("/doc/a.txt")};
  edit->WorkspaceCL = ws_->GetWorkspaceCL(cl);
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  std::optional<StashChangeList> stash;
  for (const char* content : {"stashed one", "stashed two", "stashed three"}) {
    WriteLocal("/doc/a.txt", content);
    auto request = std::make_shared<RequestStashChangeList>();
    // The first pass makes a new GUID and the next two reuse it, so they add revisions to the same
    // stash instead of creating others.
    request->StashGUID = stash ? *stash->GUID : Guid::NewGuid().ToString();
    request->ChangeList = ws_->GetWorkspaceCL(cl);
    request->Description = "a stash";
    // Only the third revision is a changelist revision. That is why the table accepts the stash
    // itself as one (#3) and refuses PreviousRevisions[1], which is #2.
    request->IsChangeListRevision = std::string(content) == "stashed three";
    Run(request);
    const auto* made = dynamic_cast<const StashChangeListResult*>(request->Result().get());
    ASSERT_TRUE(made && made->IsOk() && made->NewStashChangeList);
    // Kept as a copy, because the result belongs to a request that goes away with this pass of the
    // loop.
    stash = made->NewStashChangeList;
  }
  ASSERT_EQ(stash->NumRevisions(), 3);

  const fs::path record = dir_ / "compare.txt";
  Script("compare", "printf '%s|' \"$@\" > \"" + record.string() + "\"\n");
  const std::string name = stash->Name().value_or("");
  struct Case {
    const char* name;
    int32_t kind;
    std::optional<StashChangeList> revision;  // none: the stash itself
    std::string path;
    ResultCode code;
    std::string description;
    std::string content;
  } cases[] = {
      {"the oldest revision", CompareSource::kStashRevision, (*stash->PreviousRevisions)[0],
       "/doc/a.txt", ResultCode::Ok, "stash " + name + "#1 /doc/a.txt", "stashed one"},
      {"the stash itself", CompareSource::kStashRevision, std::nullopt, "/doc/a.txt",
       ResultCode::Ok, "stash " + name + "#3 /doc/a.txt", "stashed three"},
      {"a changelist revision", CompareSource::kChangeListRevision, std::nullopt, "/doc/a.txt",
       ResultCode::Ok, "changelist revision " + name + "#3 /doc/a.txt", "stashed three"},
      {"not a changelist revision", CompareSource::kChangeListRevision,
       (*stash->PreviousRevisions)[1], "/doc/a.txt", ResultCode::InvalidParameters, "", ""},
      {"a file the stash does not hold", CompareSource::kStashRevision, std::nullopt, "/doc/b.txt",
       ResultCode::InvalidParameters, "", ""},
      {"a revision of another stash", CompareSource::kStashRevision,
       [] {
         // Only the GUID is set, and it differs from that of the stash being compared, which is
         // enough for a refusal.
         StashChangeList other;
         other.GUID = Guid::NewGuid().ToString();
         return other;
       }(),
       "/doc/a.txt", ResultCode::InvalidParameters, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record of the case before would satisfy the wait below at once, and its content would be
    // compared with the wrong expectation.
    fs::remove(record);
    auto compare = std::make_shared<RequestCompareAgainst>();
    compare->File1.Path = In("yours.txt");
    compare->File2.Path = c.path;
    compare->File2.Kind = c.kind;
    // The stash is the same in every case; StashRevision picks the older revision, and when it is
    // empty the newest one, #3, is used.
    compare->File2.Stash = stash;
    compare->File2.StashRevision = c.revision;
    compare->Tool = Tool();
    compare->Tool->CompareExecutable = Tool_("compare");
    compare->Tool->CompareArguments = "%FILE2% \"%FILE2_DESC%\"";
    ASSERT_EQ(CodeOf(Run(compare)), c.code);
    if (c.code != ResultCode::Ok) continue;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record) && !ReadFile(record).empty(); }));
    const std::string text = ReadFile(record);
    // The file path comes first in this template, so the first bar ends it, and the rest is the
    // description with its spaces plus the closing bar.
    const size_t bar = text.find('|');
    EXPECT_EQ(ReadFile(text.substr(0, bar)), c.content);
    EXPECT_EQ(text.substr(bar + 1), c.description + "|");
  }
}

TEST_F(ExternalToolsTest, AcceptedResultAndForcedRevisionSetTheFileState) {
  const uint64_t a = Uid("/doc/a.txt");
  // Reads the index on the worker, as FlagsOf() does, so the value is taken between requests.
  auto revision = [&] {
    uint32_t r = 0;
    OnWorker([&] { r = ws_->Index().GetCurrentFileRevisionNumberByWUID(a); });
    return r;
  };
  ASSERT_EQ(revision(), 1u);

  struct Force {
    int32_t to;
    uint32_t expected;
    // The rows build on each other. 0 makes the file look outdated and 1 brings it back to head. 2
    // lies above the depot's only revision and -1 below zero, so both must leave the 1 set before
    // them.
    bool new_revision_available;
  } forces[] = {{0, 0, true}, {1, 1, false}, {2, 1, false}, {-1, 1, false}};
  for (const Force& f : forces) {
    auto force = std::make_shared<RequestForceRevisionOnFile>();
    force->WorkspaceFileName = "/doc/a.txt";
    force->Revision = f.to;
    Run(force);
    EXPECT_EQ(revision(), f.expected) << f.to;
    EXPECT_EQ(Has("/doc/a.txt", Flag::NewRevisionAvailable), f.new_revision_available) << f.to;
  }

  // An accepted merge result replaces the content; the temporary folder is emptied after.
  fs::create_directories(ws_->Paths().TempFolder);
  // All four requests use this one file or a path derived from it. The three refused ones must
  // leave it in place, or the last would have nothing to accept.
  const std::string merged = ws_->Paths().TempFolder + "/result.tmp";
  WriteFile(merged, "merged content");
  struct Accept {
    const char* name;
    std::string file;
    std::string merged;
    uint32_t revision;
    std::string content;
  } accepts[] = {
      {"missing merged file", "/doc/a.txt", merged + ".absent", 1, "alpha"},
      {"unknown workspace file", "/doc/none.txt", merged, 1, "alpha"},
      {"revision above head", "/doc/a.txt", merged, 7, "alpha"},
      {"accepted", "/doc/a.txt", merged, 1, "merged content"},
  };
  for (const Accept& c : accepts) {
    auto accept = std::make_shared<RequestAcceptMergeResult>();
    accept->WorkspaceFileName = c.file;
    accept->MergedFilePath = c.merged;
    accept->Revision = c.revision;
    // The request answers no result whether it accepted or refused, so only the content of the
    // workspace file tells the two apart.
    EXPECT_EQ(Run(accept), nullptr) << c.name;
    EXPECT_EQ(ReadLocal("/doc/a.txt"), c.content) << c.name;
  }
  EXPECT_FALSE(fs::exists(merged));
  // Accepting at revision 1, the head, leaves the file at that revision with nothing newer to
  // fetch.
  EXPECT_EQ(revision(), 1u);
  EXPECT_FALSE(Has("/doc/a.txt", Flag::NewRevisionAvailable));
}

}  // namespace
}  // namespace vscm::testing
