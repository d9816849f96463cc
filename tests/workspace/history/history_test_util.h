// Helpers of the index, link and history suites: the workspace's model (revision files, index,
// folder history, tags and links) over a temporary workspace root and metadata folder, and
// builders of changelists.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/text/log_manager.h"
#include "tests/support/temp_dir_test_util.h"
#include "workspace/links/repository_link_set.h"

namespace vscm::testing {

// The process's log goes to one file so that a test can look for its lines.
inline const std::filesystem::path& HistoryLogFile() {
  static testing_util::TempDir dir;
  static const std::filesystem::path file = [] {
    auto path = dir / "logs" / "VSCM.log";
    (void)LogManager::Configure(path.string(), false);
    return path;
  }();
  return file;
}

// The first configuration of the log wins, and a server started by a suite that runs earlier
// in the same process would take it: the file is chosen before any test runs.
inline const bool kHistoryLogChosen = (HistoryLogFile(), true);

inline int CountLogLines(std::string_view needle) {
  std::istringstream in(testing_util::ReadFile(HistoryLogFile()));
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(needle) != line.npos;
  return count;
}

// One workspace's model, without the worker: root "<tmp>/root", metadata "<tmp>/meta".
struct ModelHarness {
  explicit ModelHarness(const std::filesystem::path& base)
      : root((base / "root").string()),
        meta((base / "meta").string()),
        revisions(FileRevisions::Files{meta + "/oodf.json", meta + "/FilesDeleted.json",
                                       meta + "/Revisions.json", meta + "/LastAccessTimes.json"}),
        index(root, revisions, &Logger()),
        folder_history(meta + "/FolderHistory.json"),
        tags(meta + "/ChangelistTags.json"),
        links(RepositoryLinkSet::Settings{meta, true, true}, index, folder_history, tags,
              &Logger()) {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(meta);
  }
  static const LogManager::AotLog& Logger() {
    (void)HistoryLogFile();
    return LogManager::GetLogger("[workspace][history-test]");
  }

  // One map entry per (repository, branch, path), loaded as the workspace loads them.
  void LoadLinks(const std::vector<std::array<std::string, 3>>& entries) {
    RepositoryMap map("test");
    for (const auto& [repository, branch, path] : entries) {
      RepositoryMap::Entry entry;
      entry.Repository = repository;
      entry.Branch = branch;
      entry.WorkspacePath = path;
      map.Entries.push_back(entry);
    }
    links.LoadRepositoryLinks(map);
  }
  RepositoryLink& Link(size_t i = 0) { return *links.Links().at(i); }

  std::string root;
  std::string meta;
  FileRevisions revisions;
  WorkspaceIndex index;
  FolderHistory folder_history;
  ChangeListTags tags;
  RepositoryLinkSet links;
};

inline ChangeList::Operation Op(std::string_view verb, std::string file, uint32_t revision,
                                int64_t size = 0, UInt128 md5 = 0) {
  ChangeList::Operation op;
  op.Op = OpStringConverter::Intern(verb);
  op.RUID = Utils::GenerateUID(file);
  op.F = std::move(file);
  op.R = revision;
  op.FS = size;
  op.MD5 = md5;
  return op;
}

inline std::unique_ptr<ChangeList> MakeChangeList(uint64_t id,
                                                  std::vector<ChangeList::Operation> ops,
                                                  std::string description = "") {
  auto cl = std::make_unique<ChangeList>();
  cl->Id = id;
  cl->R = RepositoryStrings::Intern("Game");
  cl->B = BranchStrings::Intern("main");
  cl->U = UserStrings::Intern("alice");
  cl->W = WorkspaceStrings::Intern("alice-desk");
  cl->T = 639'000'000'000'000'000ull + id;
  cl->D = std::move(description);
  cl->O = std::move(ops);
  return cl;
}

}  // namespace vscm::testing
