// The option table: every command refuses a key it does not know, through the real program and
// before it loads or asks anything; it knows every key its help lists; and a key given in
// another spelling reaches the command under the key it reads.
#include "cli/args/option_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include "cli/app/vscm.h"
#include "cli/help/command_help_texts.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::ProgramRun;

// Runs each command line in its own data directory, a few at a time.
std::vector<ProgramRun> RunAll(const fs::path& root,
                               const std::vector<std::vector<std::string>>& lines) {
  std::vector<ProgramRun> runs(lines.size());
  constexpr size_t kAtOnce = 6;
  for (size_t start = 0; start < lines.size(); start += kAtOnce) {
    std::vector<std::future<ProgramRun>> running;
    for (size_t i = start; i < std::min(lines.size(), start + kAtOnce); ++i) {
      const std::string appdata = (root / std::to_string(i)).string();
      running.push_back(std::async(std::launch::async, [appdata, args = lines[i]] {
        return testing_util::RunVscm(args, {{"VORLEN_SCM_APPDATA", appdata}});
      }));
    }
    for (size_t i = 0; i < running.size(); ++i) runs[start + i] = running[i].get();
  }
  return runs;
}

// What a run left in its data directory beside the log folder.
std::vector<std::string> Leftovers(const fs::path& appdata) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(appdata, ec)) {
    if (entry.path().filename() != "logs") names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(OptionRefusalTest, EveryCommandRefusesAMisspelledKeyBeforeAnythingRuns) {
  struct Case {
    const char* command;
    const char* typo;  // the key as typed, without "--"
    const char* rest;  // a good option beside it, or ""
  };
  const Case cases[] = {
      {"login", "sever", "--user:admin"},
      {"logout", "al", ""},
      {"show-oidc", "usr", ""},
      {"edit-oidc", "clientd", "--issuer:x"},
      {"create-user", "name", "--username:alice"},
      {"edit-user", "loginame", "--username:alice"},
      {"create-user-group", "name", ""},
      {"edit-user-groups", "add-group", "--username:alice"},
      {"delete-user", "usename", ""},
      {"list-users", "pas", ""},
      {"list-user-groups", "group", ""},
      {"show-user", "user-name", ""},
      {"create-repo", "repo", ""},
      {"delete-branch", "brnach", "--repository:Game"},
      {"create-repomap", "overwite", "--name:m"},
      {"edit-repomap", "deletepath", "--name:m"},
      {"list-repos", "all", ""},
      {"list-repomaps", "mapping", ""},
      {"create-workspace", "repmap", "--name:ws"},
      {"edit-workspace-settings", "primaryfs", "--workspace:ws"},
      {"show-workspace-settings", "workspce", ""},
      {"host-workspace", "port", ""},
      {"host-server", "sevrerport", ""},
      {"host-file-server", "fspassword", "--server:127.0.0.1:1"},
      {"mcp", "stdio", ""},
      {"hello-agents", "verbose", ""},
      {"export-skills", "destinaton", ""},
      {"status", "workspaces", ""},
      {"delete-workspace", "name", ""},
      {"list-workspaces", "all", ""},
      {"refresh", "force", ""},
      {"reconcile", "modifed", ""},
      {"sync", "destinaton", "--clid:1000"},
      {"clean-workspace", "forse", ""},
      {"history", "cout", ""},
      {"show-revision", "cl", ""},
      {"undo-revision", "targetclid", "--clid:3"},
      {"add", "fiel", ""},
      {"edit", "lok", "--file:a.txt"},
      {"delete", "diretory", ""},
      {"move", "dest", "--file:a.txt"},
      {"revert", "unchange", "--file:a.txt"},
      {"list-ops", "usrs", ""},
      {"create-workspace-cl", "desc", ""},
      {"list-workspace-cls", "tag", ""},
      {"list-stashes", "scop", ""},
      {"stash-changelist", "descripton", "--clid:1"},
      {"show-stash", "revison", "--id:1"},
      {"edit-stash", "replacetag", "--id:1"},
      {"delete-stash", "stash", ""},
      {"retrieve-stash", "bound-cl", "--id:1"},
      {"delete-workspace-cl", "id", ""},
      {"show-workspace-cl", "op", "--clid:1"},
      {"list-attachments", "targt", ""},
      {"upload-attachment", "fil", "--target:repo"},
      {"download-attachment", "ot", "--target:repo"},
      {"delete-attachment", "ky", "--target:repo"},
      {"edit-workspace-cl", "descripion", "--clid:1"},
      {"submit-changelist", "descriptoin", "--clid:0"},
      {"submit-files", "flies", ""},
  };
  // One row for each command of the table.
  std::set<std::string> covered;
  for (const Case& c : cases) covered.insert(c.command);
  for (const auto& [word, command] : VSCM::BuildCommandMap()) {
    EXPECT_TRUE(covered.contains(word)) << word;
  }
  EXPECT_EQ(covered.size(), std::size(cases));

  testing_util::TempDir dir;
  std::vector<std::vector<std::string>> lines;
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.command, "--" + std::string(c.typo) + ":x"};
    if (*c.rest != '\0') args.emplace_back(c.rest);
    lines.push_back(std::move(args));
  }
  const std::vector<ProgramRun> runs = RunAll(dir.path(), lines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(runs[i].exit_code, 2);
    EXPECT_EQ(runs[i].err, "Unknown option: --" + std::string(cases[i].typo) + "\n");
    EXPECT_EQ(runs[i].out, "");
    // Nothing was loaded, asked for or hosted: the data directory holds only the log.
    EXPECT_EQ(Leftovers(dir / std::to_string(i)), std::vector<std::string>());
  }

  // Every unknown key is named, as typed, in the order the options are kept.
  const ProgramRun two = testing_util::RunVscm(
      {"create-user-group", "--Name:Developers", "--group:Developers", "--colour:red"},
      {{"VORLEN_SCM_APPDATA", (dir / "two").string()}});
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_EQ(two.err, "Unknown option: --colour\nUnknown option: --Name\n");
}

// Every command runs with every key it knows: none is refused as unknown. The sign-in goes to a
// port where nothing listens and the workspace does not exist, so each command ends early.
TEST(OptionRefusalTest, EveryKeyACommandKnowsIsAccepted) {
  testing_util::TempDir dir;
  std::vector<std::vector<std::string>> lines;
  for (const auto& [word, command] : VSCM::BuildCommandMap()) {
    if (command->host) continue;  // they would start serving
    const std::vector<OptionSpec>* options = OptionTable::Find(word);
    ASSERT_NE(options, nullptr) << word;
    std::vector<std::string> args = {word, "--appdata:" + std::string("/nonexistent/x")};
    for (const OptionSpec& spec : *options) {
      std::string value = "x";
      if (spec.type == OptionType::kBoolean) value = "false";
      if (spec.type == OptionType::kInteger) value = "1";
      if (spec.key == "server") value = "127.0.0.1:1";
      if (spec.key == "workspace") value = "no-such-workspace";
      if (spec.key == "destination") value = (dir / "destination").string();
      // Two spellings of one option with different values would be refused as a conflict.
      if (!spec.same_as.empty()) continue;
      args.push_back("--" + std::string(spec.key) + ":" + value);
    }
    lines.push_back(std::move(args));
  }
  const std::vector<ProgramRun> runs = RunAll(dir / "appdata", lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i][0]);
    EXPECT_EQ(runs[i].err.find("Unknown option"), std::string::npos) << runs[i].err;
    EXPECT_EQ(runs[i].err.find("Conflicting options"), std::string::npos) << runs[i].err;
  }
}

TEST(OptionTableTest, EveryKeyOfACommandsHelpIsInItsTable) {
  size_t checked = 0;
  for (const CommandHelpText& help : CommandHelpTexts()) {
    SCOPED_TRACE(help.command);
    const std::vector<OptionSpec>* options = OptionTable::Find(help.command);
    ASSERT_NE(options, nullptr);
    size_t start = 0;
    while (start < help.text.size()) {
      size_t end = help.text.find('\n', start);
      if (end == std::string_view::npos) end = help.text.size();
      std::string_view line = ArgText::Trim(help.text.substr(start, end - start));
      start = end + 1;
      if (!line.starts_with("--")) continue;
      line.remove_prefix(2);
      const std::string key(line.substr(0, line.find_first_of(": ")));
      EXPECT_NE(OptionTable::FindOption(*options, key), nullptr) << key;
      ++checked;
    }
  }
  EXPECT_GT(checked, 300u);
}

TEST(OptionTableTest, AnotherSpellingReachesTheCommandUnderItsKey) {
  struct Case {
    ParsedArgs::OptionMap given;
    ParsedArgs::OptionMap read;  // after the check
    std::vector<std::string> refusals;
  };
  const Case cases[] = {
      {{{"stash-scope", "remote"}, {"target", "stash"}},
       {{"scope", "remote"}, {"target", "stash"}},
       {}},
      {{{"Stash-Scope", "local"}, {"scope", "local"}}, {{"scope", "local"}}, {}},
      {{{"stash-scope", "local"}, {"scope", "remote"}},
       {{"stash-scope", "local"}, {"scope", "remote"}},
       {"Conflicting options: --stash-scope and --scope"}},
      {{{"help", "false"}, {"appdata", "/x"}, {"h", ""}},
       {{"help", "false"}, {"appdata", "/x"}, {"h", ""}},
       {}},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed;
    parsed.Options = c.given;
    EXPECT_EQ(OptionTable::Check("list-attachments", &parsed), c.refusals);
    EXPECT_EQ(parsed.Options, c.read);
  }
  // A word the table does not hold has nothing to check.
  ParsedArgs parsed;
  parsed.Options = {{"anything", "1"}};
  EXPECT_TRUE(OptionTable::Check("no-such-command", &parsed).empty());
}

}  // namespace
}  // namespace vscm
