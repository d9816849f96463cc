// Ignore rules: a ".vscmignore" as a golden text, what an empty file and an empty map give,
// and the rule-set operations.
#include "protocol/model/ignore_rules.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/work_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm::testing {
namespace {

using golden::kVscmIgnore;

TEST(IgnoreRulesTest, GoldenIgnoreFile) {
  ExpectRoundTrip<IgnoreRules>(kVscmIgnore);
  const auto rules = ReadJson<IgnoreRules>(kVscmIgnore);
  EXPECT_EQ(rules.RuleSetsByPath.size(), 3u);  // keys compare exactly
  // A number among the file names, or an array where the map belongs, fails the whole read;
  // neither is skipped or converted.
  ExpectReadFails<IgnoreRules>(R"({"RuleSetsByPath":{"":{"Files":[1]}}})");
  ExpectReadFails<IgnoreRules>(R"({"RuleSetsByPath":[]})");
}

TEST(IgnoreRulesTest, EmptyFileAndEmptyMap) {
  // A new IgnoreRules is not empty: it holds one rule set under the empty path. Reading "{}"
  // leaves that default in place because the member is absent.
  const std::string fresh =
      R"({"RuleSetsByPath":{"":{"RepositoryPath":"","Directories":[],"Files":[],)"
      R"("Extensions":[],"DirectoryNames":[],"Exceptions":[]}}})";
  EXPECT_EQ(WriteJson(IgnoreRules()), fresh);
  EXPECT_EQ(WriteJson(ReadJson<IgnoreRules>("{}")), fresh);
  // An explicit empty map replaces the default rule set instead of being merged into it.
  EXPECT_TRUE(ReadJson<IgnoreRules>(R"({"RuleSetsByPath":{}})").RuleSetsByPath.empty());
  // A rule set without Extensions has an empty list.
  const auto rules = ReadJson<IgnoreRules>(R"({"RuleSetsByPath":{"/a":{"RepositoryPath":"/a"}}})");
  EXPECT_TRUE(rules.RuleSetsByPath.Find("/a")->Extensions.empty());
}

TEST(IgnoreRulesTest, ClearAndClone) {
  IgnoreRules::IgnoreRuleSet set;
  set.RepositoryPath = "/src";
  // Each of the five lists gets one entry, so a list that Clear forgets would show up in the text
  // compared at the end.
  for (auto* list :
       {&set.Directories, &set.Files, &set.Extensions, &set.DirectoryNames, &set.Exceptions}) {
    list->push_back("x");
  }
  IgnoreRules::IgnoreRuleSet clone = set.Clone();
  // Clone copies the lists but not the path, so the caller has to set RepositoryPath on the copy.
  EXPECT_EQ(clone.RepositoryPath, "");
  EXPECT_EQ(clone.Extensions, set.Extensions);
  clone.Files.push_back("/y");
  EXPECT_EQ(set.Files.size(), 1u);
  // Clear empties the lists and keeps the path, the reverse of what Clone leaves out.
  set.Clear();
  EXPECT_EQ(set.RepositoryPath, "/src");
  EXPECT_EQ(WriteJson(set), R"({"RepositoryPath":"/src","Directories":[],"Files":[],)"
                            R"("Extensions":[],"DirectoryNames":[],"Exceptions":[]})");
}

}  // namespace
}  // namespace vscm::testing
