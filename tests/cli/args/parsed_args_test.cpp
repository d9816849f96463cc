// The command-line grammar and the shared option readers, each as one table of cases.
#include "cli/args/parsed_args.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/args/list_readers.h"
#include "foundation/crypto/vorlen_string_extension.h"

namespace vscm {
namespace {

using Words = std::vector<std::string>;
using Options = std::map<std::string, std::string>;

// Each case states all four parts of the result, so a part left empty asserts that nothing landed
// there. The case "--force" before "add" therefore checks both that "add" is still the command and
// that "--force" ends up among the positionals, not the flags.
struct GrammarCase {
  Words args;
  // nullopt means no word served as the command. After "--" even a dashed word can serve: {"--",
  // "--file:x"} gives the command "--file:x" and no option.
  std::optional<std::string> command;
  // The first spelling of a key stays when a repeat differs in case: "--Files:x" then "--files:y"
  // is stored as Files = "x,y".
  Options options;  // keys as stored
  // One word can fill both this and the options: "--help:1" is stored as an option and also raises
  // the flag, while "--help:yes" is stored as an option only.
  Words flags;
  Words positionals;
};

TEST(ParsedArgsTest, GrammarEdgeCases) {
  // Repeats depend on the key: files and delete-path join with a comma, workspace keeps the last
  // value. The join is not symmetric for empty values: "a" then "" gives "a,", but "" then "b"
  // gives "b". Only one matching pair of quotes comes off a value, and an unpaired quote stays.
  const GrammarCase cases[] = {
      {{}, std::nullopt, {}, {}, {}},
      {{"  ", ""}, std::nullopt, {}, {}, {}},
      {{"--workspace:w", "add"}, "add", {{"workspace", "w"}}, {}, {}},
      {{" add ", "x", "-y"}, "add", {}, {}, {"x", "-y"}},
      {{"-x", "add"}, "-x", {}, {}, {"add"}},
      {{"add", "--force"}, "add", {}, {}, {"--force"}},
      {{"--force", "add"}, "add", {}, {}, {"--force"}},
      {{"add", "--force:true"}, "add", {{"force", "true"}}, {}, {}},
      {{"--HELP"}, std::nullopt, {}, {"help"}, {}},
      {{"--h"}, std::nullopt, {}, {"h"}, {}},
      {{"--h:false"}, std::nullopt, {{"h", "false"}}, {}, {}},
      {{"--help:1"}, std::nullopt, {{"help", "1"}}, {"help"}, {}},
      {{"--help:"}, std::nullopt, {{"help", ""}}, {"help"}, {}},
      {{"--Help:TRUE"}, std::nullopt, {{"Help", "TRUE"}}, {"help"}, {}},
      {{"--help:yes"}, std::nullopt, {{"help", "yes"}}, {}, {}},
      {{"--:x"}, std::nullopt, {}, {}, {"--:x"}},
      {{"--file:\"a b.txt\""}, std::nullopt, {{"file", "a b.txt"}}, {}, {}},
      {{"--file:'x'"}, std::nullopt, {{"file", "x"}}, {}, {}},
      {{"--file:\"x"}, std::nullopt, {{"file", "\"x"}}, {}, {}},
      {{"--file:\"\"\"x\"\"\""}, std::nullopt, {{"file", "\"\"x\"\""}}, {}, {}},
      {{"--file: \" \" "}, std::nullopt, {{"file", " "}}, {}, {}},
      {{"--key:"}, std::nullopt, {{"key", ""}}, {}, {}},
      {{"--server:h:8666"}, std::nullopt, {{"server", "h:8666"}}, {}, {}},
      {{"--files:a", "--files:b"}, std::nullopt, {{"files", "a,b"}}, {}, {}},
      {{"--files:a", "--files:"}, std::nullopt, {{"files", "a,"}}, {}, {}},
      {{"--files:", "--files:b"}, std::nullopt, {{"files", "b"}}, {}, {}},
      {{"--Files:x", "--files:y"}, std::nullopt, {{"Files", "x,y"}}, {}, {}},
      {{"--delete-path:x", "--DELETE-PATH:y"}, std::nullopt, {{"delete-path", "x,y"}}, {}, {}},
      {{"--workspace:a", "--workspace:b"}, std::nullopt, {{"workspace", "b"}}, {}, {}},
      {{"--", "--file:x"}, "--file:x", {}, {}, {}},
      {{"add", "--", "--file:x", " -- ", "--help"}, "add", {}, {}, {"--file:x", "--", "--help"}},
  };
  for (const GrammarCase& c : cases) {
    // The brackets keep blank arguments visible in a failure: {"  ", ""} is shown as "[  ][]".
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const ParsedArgs parsed = ParsedArgs::Parse(c.args);
    EXPECT_EQ(parsed.Command, c.command);
    EXPECT_EQ(Options(parsed.Options.begin(), parsed.Options.end()), c.options);
    // The comparison follows the order in which the flags are iterated; no case expects more than
    // one flag, so that order does not matter here.
    EXPECT_EQ(Words(parsed.Flags.begin(), parsed.Flags.end()), c.flags);
    EXPECT_EQ(parsed.Positionals, c.positionals);
  }
}

TEST(ParsedArgsTest, OptionKeysIgnoreCaseAndBooleansReadStrictly) {
  const ParsedArgs parsed =
      ParsedArgs::Parse({"--Key:", "--t: TRUE ", "--f:0", "--bad:yes", "--one:1", "--help"});
  // A starting text other than "" shows that a key given with an empty value is found and its
  // empty value written.
  std::string value = "unchanged";
  EXPECT_TRUE(parsed.TryGetOption("KEY", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(parsed.TryGetOption("absent", &value));

  // The fallback answers for an absent key and for a key with an empty value, both counted as
  // success. A value that is no boolean, such as "yes", returns false but still hands back the
  // fallback. A bare --help reads as true.
  struct Case {
    const char* key;
    bool fallback;
    bool ok;
    bool value;
  } cases[] = {
      {"key", true, true, true},  {"key", false, true, false},  {"absent", true, true, true},
      {"t", false, true, true},   {"f", true, true, false},     {"one", false, true, true},
      {"bad", true, false, true}, {"bad", false, false, false}, {"HELP", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starting from the opposite of the expected value forces the reader to write its result, even
    // when it returns false.
    bool got = !c.value;
    EXPECT_EQ(parsed.TryGetBool(c.key, c.fallback, &got), c.ok);
    EXPECT_EQ(got, c.value);
  }
}

TEST(ParsedArgsTest, FileListsCleanAndSplit) {
  // The single file comes first and is kept as it stands, spaces and brackets included, while list
  // items are trimmed and blank ones dropped: "a,,b, ," with "one" gives one, a, b. A comma inside
  // quotes does not split, so ["a,b"] is one name.
  struct Case {
    const char* list;
    const char* single;
    Words expected;
  } cases[] = {
      {R"(["a","b"])", "", {"a", "b"}},
      {R"({"a","b"})", "", {"a", "b"}},
      {"[a,b]", "", {"a", "b"}},
      {R"(["a","b"],c)", "", {"a", "b", "c"}},
      {R"(["a,b"])", "", {"a,b"}},
      {"x.txt", "", {"x.txt"}},
      {"'[x.txt]'", "", {"x.txt"}},
      {"a,,b, ,", "one", {"one", "a", "b"}},
      {" [ ] ", "", {}},
      {"", " [s] ", {" [s] "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ParsedArgs::ParseFilesArg(c.list, c.single), c.expected);
  }
}

TEST(ParsedArgsTest, GatheredPathsAreAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  // Dot segments must be resolved, not just appended to the current directory: run in /w/build,
  // "../y" becomes /w/y and "./b" becomes /w/build/b.
  const std::string parent = std::filesystem::current_path().parent_path().string();
  EXPECT_EQ(ArgLists::GatherAllFilesFromArgs(
                ParsedArgs::Parse({"--file:/abs/x", "--files:rel/a,../y", "--files:./b"})),
            (Words{"/abs/x", cwd + "/rel/a", parent + "/y", cwd + "/b"}));
  // Unlike --files, a plain value is never split at commas, so "a,b" is one directory. A bracketed
  // value counts only with quoted items: [a,b] yields nothing, and blank items are dropped.
  struct Case {
    const char* arg;
    Words expected;
  } directories[] = {
      {"--directory:a,b", {cwd + "/a,b"}},
      {"--directory:[a,b]", {}},
      {R"(--directory:["/d1"," ","d2"])", {"/d1", cwd + "/d2"}},
      {"--directory: ", {}},
  };
  for (const Case& c : directories) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(ArgLists::GatherAllDirectoriesFromArgs(ParsedArgs::Parse({c.arg})), c.expected);
  }
}

TEST(ParsedArgsTest, ListReaders) {
  using Reader = bool (*)(std::string_view, std::vector<std::string>*, std::string*);
  const std::string tags_error =
      R"(Invalid value for: tags (expected CSV like a,b or JSON list ["a","b"]))";
  const std::string groups_error =
      R"(Invalid value for: groups (expected CSV like dev,artists or JSON list ["dev","artists"]))";
  const std::string clear_error =
      R"(Invalid value for: clear (expected CSV like authority,clientid or JSON list ["authority","clientid"]))";
  // Tags are lowercased and repeats dropped; groups drop repeats regardless of case but keep the
  // first spelling, so "Dev, artists ,DEV" gives Dev, artists. A lone opening bracket is plain
  // text, whereas a closed pair around unquoted items is an error.
  struct Case {
    Reader reader;
    const char* text;
    bool ok;
    Words expected;
    std::string error;
  } cases[] = {
      {ArgLists::ParseTagsOption, "Review,urgent,REVIEW", true, {"review", "urgent"}, ""},
      {ArgLists::ParseTagsOption, "[1,2]", false, {}, tags_error},
      {ArgLists::ParseTagsOption, " ", true, {}, ""},
      {ArgLists::ParseTagsOption, "[]", true, {}, ""},
      {ArgLists::ParseTagsOption, R"({" A ","b"})", true, {"a", "b"}, ""},
      {ArgLists::ParseGroupListOption, "Dev, artists ,DEV", true, {"Dev", "artists"}, ""},
      {ArgLists::ParseGroupListOption, "[dev", true, {"[dev"}, ""},
      {ArgLists::ParseGroupListOption, "[dev,x]", false, {}, groups_error},
      {ArgLists::ParseOidcClearFieldsOption,
       "Authority,clientid",
       true,
       {"authority", "clientid"},
       ""},
      {ArgLists::ParseOidcClearFieldsOption, "{x}", false, {}, clear_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start stale, so a failing reader must empty the list and a succeeding one must
    // clear the error.
    std::vector<std::string> got{"stale"};
    std::string error = "stale";
    EXPECT_EQ(c.reader(c.text, &got, &error), c.ok);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(error, c.error);
  }

  using VorlenStringExtension::VorlenHashCode;
  // The same vector serves every call below, so a reader that appended instead of replacing would
  // fail the later checks.
  std::vector<int32_t> ids;
  std::string error;
  // User names become hash codes, and a repeated name keeps both entries, unlike tags and groups.
  ASSERT_TRUE(ArgLists::ParseUserListOption(" alice,alice ,Bob", &ids, &error));
  EXPECT_EQ(ids, (std::vector<int32_t>{VorlenHashCode("alice"), VorlenHashCode("alice"),
                                       VorlenHashCode("Bob")}));
  ASSERT_TRUE(ArgLists::ParseUserListOption(R"([" alice"])", &ids, &error));
  EXPECT_EQ(ids, (std::vector<int32_t>{VorlenHashCode(" alice")}));  // JSON names as they stand
  ASSERT_TRUE(ArgLists::ParseUserListOption("[]", &ids, &error));
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(ArgLists::ParseUserListOption("[alice]", &ids, &error));
  EXPECT_EQ(
      error,
      R"(Invalid value for: users (expected CSV like alice,bob or JSON list ["alice","bob"]))");
}

TEST(ParsedArgsTest, NumericArtifactIds) {
  // Zero is refused although it is a number, and 18446744073709551616 is one past the largest
  // uint64_t, so it must fail rather than wrap to 0.
  struct Case {
    const char* text;
    bool ok;
    uint64_t id;
  } cases[] = {
      {"0", false, 0},
      {"-1", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"18446744073709551616", false, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"+7", true, 7},
      {" 7 ", true, 7},
      {"1 2", false, 0},
      {"0x10", false, 0},
      {"1,000", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 99, so a refused text must set the id to 0 rather than leave it alone.
    uint64_t id = 99;
    EXPECT_EQ(ArgLists::TryParseNumericArtifactId(c.text, &id), c.ok);
    EXPECT_EQ(id, c.id);
  }
}

}  // namespace
}  // namespace vscm
