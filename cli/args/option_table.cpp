/*
 * Knows which options each command takes, checks a parsed command line against that and finds the
 * help text of an option. The rows are written by hand in Rows; BuildTable expands them once, on
 * first use, into a map from command to its full option list, and Find hands out pointers into
 * that map. Check refuses unknown options and moves other spellings to the key the commands read.
 * Description takes its words from the commands' help texts, so a reworded help line changes its
 * answer too.
 */
#include "cli/args/option_table.h"

#include <algorithm>
#include <map>

#include "cli/args/arg_text.h"
#include "cli/help/command_help_texts.h"
#include "foundation/values/result.h"

namespace vscm {

namespace {

using ArgText::EqualsIgnoreCase;
using Names = std::vector<std::string_view>;

constexpr OptionType kBool = OptionType::kBoolean;
constexpr OptionType kInt = OptionType::kInteger;
constexpr OptionType kText = OptionType::kText;
constexpr OptionType kList = OptionType::kList;
// Stands in the third place of an OptionSpec, so that a row reads as words rather than a bare
// true.
constexpr bool kRequired = true;

// The options every command that signs in reads, in the order the schemas list them.
const std::vector<OptionSpec> kSignInSet = {{"server"},
                                            {"user"},
                                            {"pass"},
                                            {"trustedservercert", kBool},
                                            {"servercertthumbprint"},
                                            {"certthumbprint"},
                                            {"certpfx"},
                                            {"certpfxpwd"}};

// With kNone the command gets no workspace option at all, so Check refuses --workspace as unknown.
// kOptional and kNeeded both add it and differ in its required flag; a workspace left out can be
// inferred from the current directory by EnsureWorkspaceLoaded.
enum class Workspace { kNone, kOptional, kNeeded };

// One group of commands with the same options: the sign-in set (with the named ones required)
// when they sign in, then `workspace` where they work on one, then their own options.
struct Row {
  Names commands;
  bool sign_in;
  // Keys of the sign-in set to mark as required; BuildTable reads this only when sign_in is true.
  Names sign_in_required;
  Workspace workspace;
  // Merged last, so an entry here replaces a sign-in or workspace option of the same key. list-ops
  // does this with user.
  std::vector<OptionSpec> own;
};

// The options of an attachment command: its target, the operation's own, then the stash
// target's scope and revision.
std::vector<OptionSpec> Attachment(std::vector<OptionSpec> own) {
  // The fourth value of stash-scope names the key it stands for: Check moves a given --stash-scope
  // to scope, so the command has one key to read. The plain scope entry added below must stay,
  // because Description looks for the partner of a spelling among the command's own options.
  std::vector<OptionSpec> options = {{"target", kText, kRequired},
                                     {"clid", kInt},
                                     {"id", kInt},
                                     {"stash-scope", kText, false, "scope"}};
  options.insert(options.end(), own.begin(), own.end());
  options.push_back({"scope"});
  options.push_back({"revision", kInt});
  return options;
}

// To add a command, put its name in exactly one row; a second row with the same name trips the
// check in BuildTable. The order of the entries is the order in which the options are listed.
// host-file-server is no sign-in row although it takes the same certificate options: it needs a
// server but has fsname and fspass in place of user and pass, so it spells out its whole list. The
// names are views of string literals, which live as long as the process.
const std::vector<Row>& Rows() {
  using enum Workspace;
  // The attachment commands read the stash target's scope as --scope, which their help calls
  // --stash-scope, and download-attachment's --out may be spelled --output.
  static const std::vector<Row> rows = {
      {{"login"}, true, {"server", "user"}, kNone, {}},
      {{"logout", "hello-agents", "host-workspace", "mcp", "list-workspaces"},
       false,
       {},
       kNone,
       {}},
      {{"show-oidc", "list-users", "list-user-groups", "list-repos"}, true, {}, kNone, {}},
      {{"edit-oidc"},
       true,
       {},
       kNone,
       {{"authority"},
        {"clientid"},
        {"audience"},
        {"scopes"},
        {"authorizeendpoint"},
        {"tokenendpoint"},
        {"redirecturi"},
        {"requirepkce", kBool},
        {"usernameclaim"},
        {"issuer"},
        {"clockskewseconds", kInt},
        {"clear", kList}}},
      {{"create-user"},
       true,
       {},
       kNone,
       {{"username", kText, kRequired},
        {"loginname", kText, kRequired},
        {"auth", kText, kRequired},
        {"group", kText, kRequired},
        {"groups", kList},
        {"password"},
        {"requirecert", kBool},
        {"usercertthumbprint"}}},
      {{"edit-user"},
       true,
       {},
       kNone,
       {{"username", kText, kRequired},
        {"loginname"},
        {"auth"},
        {"password"},
        {"requirecert", kBool},
        {"usercertthumbprint"}}},
      {{"create-user-group"}, true, {}, kNone, {{"group", kText, kRequired}}},
      {{"edit-user-groups"},
       true,
       {},
       kNone,
       {{"username", kText, kRequired}, {"add-groups", kList}, {"remove-groups", kList}}},
      {{"delete-user", "show-user"}, true, {}, kNone, {{"username", kText, kRequired}}},
      {{"create-repo"}, true, {}, kNone, {{"repository", kText, kRequired}}},
      {{"delete-branch"},
       true,
       {},
       kNone,
       {{"repository", kText, kRequired}, {"branch", kText, kRequired}}},
      {{"create-repomap"},
       true,
       {},
       kNone,
       {{"name", kText, kRequired},
        {"path", kText, kRequired},
        {"repository", kText, kRequired},
        {"branch", kText, kRequired},
        {"overwrite", kBool}}},
      {{"edit-repomap"},
       true,
       {},
       kNone,
       {{"name", kText, kRequired}, {"path"}, {"repository"}, {"branch"}, {"delete-path", kList}}},
      {{"list-repomaps"}, true, {}, kNone, {{"mappings", kBool}}},
      {{"create-workspace"},
       true,
       {},
       kNone,
       {{"name", kText, kRequired},
        {"path", kText, kRequired},
        {"repomap", kText, kRequired},
        {"primaryfsname"},
        {"primaryfsendpoint"},
        {"secondaryfsname"},
        {"secondaryfsendpoint"},
        {"load", kBool},
        {"refresh", kBool}}},
      {{"edit-workspace-settings"},
       true,
       {},
       kNeeded,
       {{"primaryfsname"}, {"primaryfsendpoint"}, {"secondaryfsname"}, {"secondaryfsendpoint"}}},
      {{"delete-workspace"}, false, {}, kNeeded, {}},
      {{"show-workspace-settings"}, false, {}, kOptional, {}},
      {{"status", "refresh"}, true, {}, kOptional, {}},
      {{"host-server"},
       false,
       {},
       kNone,
       {{"servername"},
        {"serverport", kInt},
        {"defaultfsport", kInt},
        {"serverlocation"},
        {"defaultfslocation"}}},
      {{"host-file-server"},
       false,
       {},
       kNone,
       {{"server", kText, kRequired},
        {"fsname", kText, kRequired},
        {"fspass", kText, kRequired},
        {"port", kInt},
        {"path"},
        {"trustedservercert", kBool},
        {"servercertthumbprint"},
        {"certthumbprint"},
        {"certpfx"},
        {"certpfxpwd"}}},
      {{"export-skills"}, false, {}, kNone, {{"destination", kText, kRequired}}},
      {{"reconcile"},
       true,
       {},
       kOptional,
       {{"modified", kBool},
        {"missing", kBool},
        {"extra", kBool},
        {"notlatest", kBool},
        {"summary", kBool}}},
      {{"sync"},
       true,
       {},
       kOptional,
       {{"clid", kInt},
        {"clfiles", kBool},
        {"directory", kList},
        {"destination"},
        {"force", kBool},
        {"file"},
        {"files", kList}}},
      {{"clean-workspace"}, true, {}, kOptional, {{"clid", kInt}}},
      {{"history"},
       true,
       {},
       kOptional,
       {{"file"}, {"files", kList}, {"directory"}, {"count", kInt}}},
      {{"show-revision", "delete-workspace-cl"}, true, {}, kOptional, {{"clid", kInt, kRequired}}},
      {{"undo-revision"},
       true,
       {},
       kOptional,
       {{"clid", kInt, kRequired}, {"target-clid", kInt}, {"description"}}},
      {{"add", "delete"},
       true,
       {},
       kOptional,
       {{"file"}, {"files", kList}, {"directory", kList}, {"clid", kInt}}},
      {{"edit"},
       true,
       {},
       kOptional,
       {{"file"}, {"files", kList}, {"directory", kList}, {"clid", kInt}, {"lock", kBool}}},
      {{"move"},
       true,
       {},
       kOptional,
       {{"file"},
        {"directory", kList},
        {"destination", kText, kRequired},
        {"clid", kInt},
        {"files", kList}}},
      {{"revert"},
       true,
       {},
       kOptional,
       {{"file"}, {"files", kList}, {"directory", kList}, {"unchanged", kBool}}},
      {{"list-ops"},
       true,
       {},
       kOptional,
       {{"user"}, {"users", kList}, {"contains"}, {"refresh", kBool}}},
      {{"create-workspace-cl"}, true, {}, kOptional, {{"description", kText, kRequired}}},
      {{"list-workspace-cls"}, true, {}, kOptional, {{"tags", kList}}},
      {{"show-workspace-cl"}, true, {}, kOptional, {{"clid", kInt, kRequired}, {"ops", kBool}}},
      {{"edit-workspace-cl", "submit-changelist"},
       true,
       {},
       kOptional,
       {{"clid", kInt, kRequired}, {"description", kText, kRequired}}},
      {{"submit-files"},
       true,
       {},
       kOptional,
       {{"file"}, {"files", kList}, {"description", kText, kRequired}}},
      {{"list-stashes"},
       true,
       {},
       kOptional,
       {{"scope"}, {"createdby"}, {"repomap"}, {"tags", kList}}},
      {{"stash-changelist"},
       true,
       {},
       kOptional,
       {{"clid", kInt, kRequired},
        {"description", kText, kRequired},
        {"scope"},
        {"id", kInt},
        {"owners", kList},
        {"viewers", kList},
        {"replace", kBool},
        {"updatecldesc", kBool}}},
      {{"show-stash"},
       true,
       {},
       kOptional,
       {{"id", kInt, kRequired}, {"scope"}, {"revision", kInt}}},
      {{"edit-stash"},
       true,
       {},
       kOptional,
       {{"id", kInt, kRequired},
        {"description"},
        {"replace-tag"},
        {"tag-value"},
        {"scope"},
        {"owners", kList},
        {"viewers", kList}}},
      {{"delete-stash"}, true, {}, kOptional, {{"id", kInt, kRequired}, {"scope"}}},
      {{"retrieve-stash"},
       true,
       {},
       kOptional,
       {{"id", kInt, kRequired},
        {"boundcl", kText, kRequired},
        {"conflicts", kText, kRequired},
        {"scope"},
        {"revision"}}},
      {{"list-attachments"}, true, {}, kOptional, Attachment({})},
      {{"upload-attachment"},
       true,
       {},
       kOptional,
       Attachment({{"file", kText, kRequired}, {"key"}})},
      {{"download-attachment"},
       true,
       {},
       kOptional,
       Attachment({{"key", kText, kRequired},
                   {"out", kText, kRequired},
                   {"output", kText, false, "out"}})},
      {{"delete-attachment"}, true, {}, kOptional, Attachment({{"key", kText, kRequired}})},
  };
  return rows;
}

bool Holds(const Names& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view n) { return EqualsIgnoreCase(n, name); });
}

// Appends `spec`, or replaces an option of the same key in its place.
void Put(std::vector<OptionSpec>* options, const OptionSpec& spec) {
  // Replacing in place keeps the list's order and leaves one entry for a key. FindOption stops at
  // the first match, so a second entry would never be seen.
  auto same = std::find_if(options->begin(), options->end(), [&spec](const OptionSpec& o) {
    return EqualsIgnoreCase(o.key, spec.key);
  });
  if (same == options->end()) {
    options->push_back(spec);
  } else {
    *same = spec;
  }
}

using Table = std::map<std::string_view, std::vector<OptionSpec>, ArgText::IgnoreCaseLess>;

// The static is filled by the first call, even if several threads arrive together, and never
// changes afterwards, which keeps the pointers from Find valid. The first call has to come after
// this file's globals are set up, since it reads kSignInSet.
const Table& BuildTable() {
  static const Table table = [] {
    Table built;
    for (const Row& row : Rows()) {
      std::vector<OptionSpec> options;
      if (row.sign_in) {
        // Takes a copy, because the required flag differs by command: server and user are required
        // for login and optional for status, and the shared set must stay as it is.
        for (OptionSpec spec : kSignInSet) {
          spec.required = Holds(row.sign_in_required, spec.key);
          options.push_back(spec);
        }
      }
      if (row.workspace != Workspace::kNone) {
        Put(&options, {"workspace", kText, row.workspace == Workspace::kNeeded});
      }
      for (const OptionSpec& own : row.own) Put(&options, own);
      for (std::string_view command : row.commands) {
        // Each command of the row gets its own copy of the list. The map ignores letter case, so
        // names that differ only in case count as the same command.
        const bool inserted = built.emplace(command, options).second;
        VSCM_CHECK(inserted);  // a command in two rows
      }
    }
    return built;
  }();
  return table;
}

// A help line of `key`: the line whose text begins with "--key:" or "--key " (or is "--key").
struct HelpLine {
  // Also true for a line that has nothing after its form, which lets Description tell a bare line
  // from a missing one.
  bool found = false;
  std::string form;  // "--key:<value>"
  std::string text;  // what the line says after the form; may be empty
};

// Gives the first line that matches. For key clid, the line "--clid:<id>  The changelist" gives
// the form "--clid:<id>" and the text "The changelist". The key must begin the line once blanks
// are trimmed, so a mention of --clid in the middle of a sentence does not count.
HelpLine FindHelpLine(std::string_view help, std::string_view key) {
  const std::string prefix = "--" + std::string(key);
  size_t start = 0;
  while (start <= help.size()) {
    size_t end = help.find('\n', start);
    if (end == std::string_view::npos) end = help.size();
    const std::string_view line = ArgText::Trim(help.substr(start, end - start));
    // Moved on before the checks below, since their continue would otherwise read the same line
    // forever.
    start = end + 1;
    if (line.size() < prefix.size() || !EqualsIgnoreCase(line.substr(0, prefix.size()), prefix)) {
      continue;
    }
    // For key file, the line "--files:<list>" also begins with --file, but the next character is
    // an s, so it is passed over.
    if (line.size() > prefix.size() && line[prefix.size()] != ':' &&
        !ArgText::IsBlankChar(static_cast<unsigned char>(line[prefix.size()]))) {
      continue;  // a longer key with the same beginning
    }
    // The form ends at the first blank. A line written as "--key <value> words" therefore gives
    // the form "--key" and leaves "<value> words" as the text.
    size_t form_end = 0;
    while (form_end < line.size() &&
           !ArgText::IsBlankChar(static_cast<unsigned char>(line[form_end]))) {
      ++form_end;
    }
    return {true, std::string(line.substr(0, form_end)),
            std::string(ArgText::Trim(line.substr(form_end)))};
  }
  return {};
}

// A command without help gives an empty text, in which FindHelpLine finds nothing, so callers need
// no check of their own.
std::string_view HelpTextOf(std::string_view command) {
  for (const CommandHelpText& help : CommandHelpTexts()) {
    if (EqualsIgnoreCase(help.command, command)) return help.text;
  }
  return {};
}

// Options whose line in one help text serves every command that takes them.
bool IsSharedOption(std::string_view key) {
  for (const OptionSpec& spec : kSignInSet) {
    if (EqualsIgnoreCase(spec.key, key)) return true;
  }
  // Keys such as name and path also occur in several commands, but they are left out here so that
  // Description does not borrow another command's words for them.
  return Holds({"workspace", "file", "files", "directory"}, key);
}

}  // namespace

// Gives nullptr for an unknown command. Otherwise the pointer leads into the static table: it
// stays valid for the rest of the process and is not the caller's to free.
const std::vector<OptionSpec>* OptionTable::Find(std::string_view command) {
  const Table& table = BuildTable();
  const auto found = table.find(command);
  return found == table.end() ? nullptr : &found->second;
}

// No row lists these keys; Check lets them through with every known command and leaves them among
// the parsed options.
bool OptionTable::IsProcessOption(std::string_view key) {
  return Holds({"appdata", "help", "h"}, key);
}

const OptionSpec* OptionTable::FindOption(const std::vector<OptionSpec>& options,
                                          std::string_view key) {
  for (const OptionSpec& spec : options) {
    if (EqualsIgnoreCase(spec.key, key)) return &spec;
  }
  return nullptr;
}

// Gives one message for each refused option, and an empty list when there is nothing to refuse. An
// unknown command also gives an empty list, so the caller has to catch that itself. Required
// options that are absent are not reported here; the flag is only carried in the table.
std::vector<std::string> OptionTable::Check(std::string_view command, ParsedArgs* parsed) {
  const std::vector<OptionSpec>* options = Find(command);
  std::vector<std::string> refusals;
  if (options == nullptr) return refusals;
  std::vector<const OptionSpec*> respelled;
  for (const auto& [key, value] : parsed->Options) {
    const OptionSpec* spec = FindOption(*options, key);
    if (spec == nullptr && !IsProcessOption(key)) refusals.push_back("Unknown option: --" + key);
    // Only noted for now: moving entries while the loop walks the same map would disturb the walk.
    if (spec != nullptr && !spec->same_as.empty()) respelled.push_back(spec);
  }
  // With an unknown option present, nothing has been moved yet and parsed is unchanged.
  if (!refusals.empty()) return refusals;
  for (const OptionSpec* spec : respelled) {
    // Used below without a test for end, because the first loop took this key from the same map.
    // That needs the map to ignore letter case as FindOption does: the user may have typed
    // --OUTPUT where the table says output.
    const auto given = parsed->Options.find(spec->key);
    const auto read = parsed->Options.find(spec->same_as);
    // Both spellings with one value are accepted and become one entry: --out a --output a leaves
    // out as a. With --out a --output b the command is refused and both entries stay.
    if (read != parsed->Options.end() && read->second != given->second) {
      refusals.push_back("Conflicting options: --" + given->first + " and --" + read->first);
      continue;
    }
    // Copied first, as erasing the entry ends the life of the text that given points to.
    std::string value = given->second;
    parsed->Options.erase(given);
    parsed->Options.insert_or_assign(std::string(spec->same_as), std::move(value));
  }
  return refusals;
}

// Tries the command's own help first, then the line of the option's other spelling, then, for
// shared options, the help of other commands. If no text turns up, the form of the command's own
// line has to do, and without such a line the answer is empty. An unknown command or key does not
// fail.
std::string OptionTable::Description(std::string_view command, std::string_view key) {
  const std::vector<OptionSpec>* options = Find(command);
  const OptionSpec* spec = options != nullptr ? FindOption(*options, key) : nullptr;
  HelpLine own = FindHelpLine(HelpTextOf(command), key);
  // A key and its other spelling share the line the help gives either of them.
  for (size_t i = 0; !own.found && options != nullptr && i < options->size(); ++i) {
    // Works in both directions. For output, whose same_as is out, it takes the line of out; for
    // scope, it finds stash-scope, whose same_as is scope, and takes that line.
    const OptionSpec& other = (*options)[i];
    if (spec != nullptr && !spec->same_as.empty() && EqualsIgnoreCase(other.key, spec->same_as)) {
      own = FindHelpLine(HelpTextOf(command), other.key);
    } else if (EqualsIgnoreCase(other.same_as, key)) {
      own = FindHelpLine(HelpTextOf(command), other.key);
    }
  }
  if (own.found && !own.text.empty()) return own.text;
  if (IsSharedOption(key)) {
    // The sign-in options are described in full by login's help.
    const HelpLine login = FindHelpLine(HelpTextOf("login"), key);
    if (login.found && !login.text.empty()) return login.text;
    // Reached when login says nothing about the key, as can happen with workspace or files. The
    // first help with a text wins, so the order of CommandHelpTexts decides whose words are used.
    for (const CommandHelpText& help : CommandHelpTexts()) {
      const HelpLine line = FindHelpLine(help.text, key);
      if (line.found && !line.text.empty()) return line.text;
    }
  }
  return own.found ? own.form : std::string();
}

}  // namespace vscm
