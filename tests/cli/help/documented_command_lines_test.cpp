// The command lines the skill files and the README show, against the command table and the
// option table: every command exists, every option is one its command knows, a value the help
// gives as a choice is one of the choices, a full command line carries its required options,
// and the skill's copy of the global help is the global help.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "cli/agents/embedded_skill_files.h"
#include "cli/app/vscm.h"
#include "cli/args/option_table.h"
#include "cli/help/command_help_texts.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

// The source tree; the compiler names this file relative to the build directory.
fs::path SourceTree() {
  fs::path here(__FILE__);
  if (here.is_relative()) here = fs::path(std::getenv("VSCM_BUILD_DIR")) / here;
  return here.parent_path().parent_path().parent_path().parent_path();
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One command line or mention in a text: its words, and whether it is a whole command line of
// a code block (which must carry the command's required options).
struct Mention {
  std::vector<std::string> words;
  bool whole = false;
};

// The lines of fenced code blocks, then the inline code spans of the rest (a span may run over
// a line break).
std::vector<Mention> Mentions(std::string_view text) {
  std::vector<Mention> mentions;
  std::string prose;
  bool fenced = false;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (ArgText::Trim(line).starts_with("```")) {
      fenced = !fenced;
      prose += "\n";
      continue;
    }
    if (fenced) {
      mentions.push_back({Words(line), true});
    } else {
      prose += line + "\n";
    }
  }
  for (size_t open = prose.find('`'); open != std::string::npos;) {
    const size_t close = prose.find('`', open + 1);
    if (close == std::string::npos) break;
    mentions.push_back({Words(prose.substr(open + 1, close - open - 1)), false});
    open = prose.find('`', close + 1);
  }
  return mentions;
}

std::string_view HelpOf(std::string_view command) {
  for (const CommandHelpText& help : CommandHelpTexts()) {
    if (help.command == command) return help.text;
  }
  return {};
}

// The value part of the key's "--key:..." form in the command's help, when the help gives one.
std::optional<std::string> HelpValueForm(std::string_view command, std::string_view key) {
  std::istringstream in{std::string(HelpOf(command))};
  const std::string prefix = "--" + std::string(key) + ":";
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> words = Words(line);
    if (!words.empty() && words[0].starts_with(prefix)) return words[0].substr(prefix.size());
  }
  return std::nullopt;
}

std::vector<std::string> Alternatives(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    items.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return items;
    start = bar + 1;
  }
}

// The faults of one mention; empty when it agrees with the tables.
std::vector<std::string> Check(const Mention& mention, const VSCM::CommandMap& commands) {
  std::vector<std::string> faults;
  std::vector<std::string> words = mention.words;
  if (!words.empty() && (words[0] == "vscm" || words[0] == "./vscm")) {
    words.erase(words.begin());
    // "vscm <command> --help", "vscm --help"
    if (words.empty() || words[0].starts_with("<") || words[0].starts_with("--")) return faults;
    if (!commands.contains(words[0])) return {"no such command: " + words[0]};
  } else if (words.empty() || (!commands.contains(words[0]) && !words[0].starts_with("--"))) {
    return faults;  // not a command line
  } else if (commands.contains(words[0]) && (words.size() < 2 || !words[1].starts_with("--"))) {
    return faults;  // a command named in prose or a listing
  }
  const bool has_command = !words[0].starts_with("--");
  const std::string command = has_command ? words[0] : "";
  const std::vector<OptionSpec>* options = has_command ? OptionTable::Find(command) : nullptr;
  std::set<std::string> given;
  for (size_t i = has_command ? 1 : 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    while (word.starts_with("[") || word.starts_with("(")) word.remove_prefix(1);
    if (!word.starts_with("--") || word.size() == 2) continue;
    word.remove_prefix(2);
    const size_t colon = word.find(':');
    std::string key(word.substr(0, colon));
    while (!key.empty() && !std::isalnum(static_cast<unsigned char>(key.back()))) key.pop_back();
    if (const size_t paren = key.find('('); paren != std::string::npos) key.resize(paren);
    // "--key:value" names the grammar itself.
    if (key.empty() || word == "key:value" || OptionTable::IsProcessOption(key)) continue;
    given.insert(key);
    if (!has_command) {
      // A key named on its own must belong to some command.
      bool known = false;
      for (const auto& [word_name, row] : commands) {
        const std::vector<OptionSpec>* any = OptionTable::Find(word_name);
        known = known || (any != nullptr && OptionTable::FindOption(*any, key) != nullptr);
      }
      if (!known) faults.push_back("no command knows --" + key);
      continue;
    }
    if (options == nullptr || OptionTable::FindOption(*options, key) == nullptr) {
      faults.push_back(command + " does not know --" + key);
      continue;
    }
    if (colon == std::string_view::npos) continue;
    std::string value(word.substr(colon + 1));
    while (!value.empty() && (value.back() == ']' || value.back() == ')' || value.back() == ',')) {
      value.pop_back();
    }
    const std::optional<std::string> form = HelpValueForm(command, key);
    if (!form || form->find('<') != std::string::npos || value.empty()) continue;
    // The help gives the choices: the value is one of them, or a choice of some of them.
    std::string_view choices = value;
    if (choices.starts_with("<") && choices.ends_with(">")) {
      choices = choices.substr(1, choices.size() - 2);
    }
    const std::vector<std::string> allowed = Alternatives(*form);
    for (const std::string& choice : Alternatives(choices)) {
      if (std::find(allowed.begin(), allowed.end(), choice) == allowed.end()) {
        faults.push_back(command + " --" + key + ":" + value + " is not one of " + *form);
        break;
      }
    }
  }
  if (mention.whole && options != nullptr) {
    for (const OptionSpec& spec : *options) {
      if (spec.required && !given.contains(std::string(spec.key))) {
        faults.push_back(command + " lacks its required --" + std::string(spec.key));
      }
    }
  }
  return faults;
}

struct Text {
  std::string name;
  std::string content;
};

std::vector<Text> Texts() {
  std::vector<Text> texts;
  for (const EmbeddedSkillFile& file : EmbeddedSkillFiles::List()) {
    Text text{file.SkillName, ""};
    std::string error;
    EXPECT_TRUE(EmbeddedSkillFiles::TryReadEmbeddedSkillFile(file, &text.content, &error)) << error;
    texts.push_back(std::move(text));
  }
  texts.push_back({"README.md", ReadText(SourceTree() / "README.md")});
  return texts;
}

TEST(DocumentedCommandLinesTest, EveryCommandLineOfTheSkillsAndTheReadmeFitsTheTables) {
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();
  size_t checked = 0;
  for (const Text& text : Texts()) {
    SCOPED_TRACE(text.name);
    ASSERT_FALSE(text.content.empty());
    for (const Mention& mention : Mentions(text.content)) {
      std::string line;
      for (const std::string& word : mention.words) line += (line.empty() ? "" : " ") + word;
      for (const std::string& fault : Check(mention, commands)) {
        ADD_FAILURE() << fault << "\n  in: " << line;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 200u);
}

TEST(DocumentedCommandLinesTest, TheChecksFindTheFaultsTheyAreFor) {
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();
  struct Case {
    const char* text;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"```\nvscm retrieve-stash --id:<number> --boundcl:<id> --conflicts:<mode>\n```",
       {"retrieve-stash --boundcl:<id> is not one of replace|new",
        "retrieve-stash --conflicts:<mode> is not one of backup|overwrite"}},
      {"```\nvscm download-attachment --target:<repo|workspace-cl|stash> --clid:<id> "
       "--key:<key>\n```",
       {"download-attachment lacks its required --out"}},
      {"`sync --destinaton:x`", {"sync does not know --destinaton"}},
      {"`vscm syncc`", {"no such command: syncc"}},
      {"(`--scpoe`, `--revision`)", {"no command knows --scpoe"}},
      {"`retrieve-stash --id --boundcl:replace|new --conflicts:backup|overwrite`", {}},
      {"`--target:stash --id:<number> [--stash-scope:local|remote]`", {}},
      {"```\n    login                    Authenticate and save a binding\n```", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> faults;
    for (const Mention& mention : Mentions(c.text)) {
      for (std::string& fault : Check(mention, commands)) faults.push_back(std::move(fault));
    }
    EXPECT_EQ(faults, c.faults);
  }
}

// The skill's copy of the global help is what the program prints, but for the version.
TEST(DocumentedCommandLinesTest, TheSkillsBaselineHelpIsTheGlobalHelp) {
  std::string skill;
  std::string error;
  ASSERT_TRUE(
      EmbeddedSkillFiles::TryReadEmbeddedSkillFile(EmbeddedSkillFiles::List()[0], &skill, &error))
      << error;
  const size_t heading = skill.find("## Built-in Help (Baseline)");
  ASSERT_NE(heading, std::string::npos);
  const size_t open = skill.find("```text\n", heading);
  ASSERT_NE(open, std::string::npos);
  const size_t start = open + std::string("```text\n").size();
  const std::string baseline = skill.substr(start, skill.find("```", start) - start);

  testing_util::TempDir dir;
  const testing_util::ProgramRun run =
      testing_util::RunVscm({}, {{"VORLEN_SCM_APPDATA", (dir / "appdata").string()}});
  ASSERT_EQ(run.exit_code, 0);
  std::string printed = run.out;
  const size_t version = printed.find("Version: ");
  ASSERT_NE(version, std::string::npos);
  printed.replace(version, printed.find('\n', version) - version, "Version: <current>");
  // The program opens and closes with an empty line; the copy keeps neither.
  ASSERT_TRUE(printed.starts_with("\n"));
  printed.erase(0, 1);
  ASSERT_TRUE(printed.ends_with("\n\n"));
  printed.pop_back();
  EXPECT_EQ(baseline, printed);
}

}  // namespace
}  // namespace vscm
