// Helpers of the ignore and reconcile suites: a model harness with the ignore-rule loader on
// top, and the writing of a link's ".vscmignore".
#pragma once

#include <string>
#include <vector>

#include "foundation/files/file_persistence.h"
#include "tests/workspace/history/history_test_util.h"
#include "workspace/ignore/ignore_rule_loader.h"

namespace vscm::testing {

// One rule set of a ".vscmignore" under its key.
struct RuleSetSpec {
  std::string key;
  std::vector<std::string> directories, files, extensions, directory_names, exceptions;
};

inline void WriteIgnoreFile(const std::string& folder, const std::vector<RuleSetSpec>& sets) {
  IgnoreRules rules;
  for (const RuleSetSpec& spec : sets) {
    IgnoreRules::IgnoreRuleSet set;
    set.RepositoryPath = spec.key;
    set.Directories = spec.directories;
    set.Files = spec.files;
    set.Extensions = spec.extensions;
    set.DirectoryNames = spec.directory_names;
    set.Exceptions = spec.exceptions;
    rules.RuleSetsByPath[spec.key] = set;
  }
  ASSERT_TRUE(Utils::SerializeAndSaveToFile(rules, folder + "/.vscmignore", nullptr, false).ok());
}

// The model of one workspace with its ignore rules, without the worker.
struct IgnoreHarness {
  explicit IgnoreHarness(const std::filesystem::path& base)
      : model(base), loader(model.root, model.index, model.links, &ModelHarness::Logger()) {}

  // Loads the links, then every link's rules and the flags, as the workspace's load does.
  void Load(const std::vector<std::array<std::string, 3>>& links) {
    model.LoadLinks(links);
    ApplyRules();
  }
  void ApplyRules() {
    for (RepositoryLink* link : model.links.Links())
      loader.ReloadIgnoreRulesForRepositoryLink(*link);
    loader.RefreshIgnoreFlagsRecursively(*model.index.RootDirectory());
  }
  // The model file of a name, made (with its flags) when new.
  WorkspaceFile* File(const std::string& name) {
    if (WorkspaceFile* known = model.index.GetWorkspaceFileByWUID(Utils::GenerateUID(name))) {
      return known;
    }
    WorkspaceFile* file = model.index.GetWorkspaceFile(name, nullptr);
    loader.ApplyToNewFile(*file);
    return file;
  }
  WorkspaceDirectory* Directory(const std::string& name) {
    return model.index.GetWorkspaceDirectoryByWUID(Utils::GenerateUID(name));
  }

  ModelHarness model;
  IgnoreRuleLoader loader;
};

}  // namespace vscm::testing
