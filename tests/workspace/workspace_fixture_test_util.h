// The canonical fixture of the workspace suites: one workspace description and the metadata
// folder a used workspace leaves behind (revision files, workspace changelists, leftovers in
// Tmp), written under a data directory of the test's own.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/files/application_data_path.h"
#include "foundation/text/text.h"
#include "protocol/model/workspace_desc.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {

inline constexpr char kFixtureWorkspace[] = "alice-desk";
inline constexpr char kFixtureUser[] = "alice";
inline constexpr char kFixtureServerGuid[] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// The description of the fixture workspace, rooted at `root`.
inline WorkspaceDesc FixtureDescription(const std::filesystem::path& root) {
  WorkspaceDesc desc;
  desc.Name = kFixtureWorkspace;
  desc.Username = kFixtureUser;
  desc.ServerName = "Studio";
  desc.ServerGUID = kFixtureServerGuid;
  desc.WorkspacePath = root.string();
  return desc;
}

// The same with one link: the repository's branch "main" at the workspace root.
inline WorkspaceDesc FixtureDescription(const std::filesystem::path& root,
                                        const std::string& repository) {
  WorkspaceDesc desc = FixtureDescription(root);
  RepositoryMap map("studio");
  RepositoryMap::Entry entry;
  entry.Repository = repository;
  entry.Branch = "main";
  entry.WorkspacePath = "/";
  map.Entries.push_back(entry);
  desc.RepositoryMap = map;
  return desc;
}

// The metadata folder of the fixture workspace under `data_dir` (which ends in "/").
inline std::filesystem::path FixtureMetadataFolder(const std::string& data_dir) {
  return std::filesystem::path(data_dir + "workspaces/" + kFixtureWorkspace);
}

// The default changelist, as the workspace wrote it, and changelist 1042 with two files.
inline constexpr char kFixtureChangeLists[] = R"([
  {
    "Id": 1042,
    "Name": "CL-1042",
    "Date": "12/18/2026 17:02:11",
    "FilesByWUID": [
      11,
      12
    ],
    "Description": "Rework the title screen",
    "Timestamp": 639020000000000000,
    "User": "alice",
    "GUID": "a3e0c5a2-6f7d-4f6e-9a55-0c1f0e0d2b11",
    "StashBinding": "b4f1d6b3-7a8e-4a7f-8b66-1d2a1f1e3c22"
  },
  {
    "Name": "default",
    "Date": "12/01/2026 09:00:00",
    "Description": "<default change list>",
    "Timestamp": 638990000000000000,
    "User": "alice",
    "GUID": "c5a2e7c4-8b9f-4b80-9c77-2e3b2a2f4d33",
    "StashBinding": "d6b3f8d5-9ca0-4c91-8d88-3f4c3b3a5e44"
  }
])";

// Writes the fixture metadata folder.
inline void WriteFixtureMetadata(const std::string& data_dir) {
  using testing_util::WriteFile;
  const auto m = FixtureMetadataFolder(data_dir);
  WriteFile(m / "oodf.json", "[\n  12\n]");
  WriteFile(m / "Revisions.json", "{\n  \"11\": 3,\n  \"12\": 1\n}");
  WriteFile(m / "FilesDeleted.json", "{\n  \"13\": 13\n}");
  WriteFile(m / "LastAccessTimes.json", "{\n  \"11\": 639020000000000000\n}");
  WriteFile(m / "workspacecls" / "cls.json", kFixtureChangeLists);
  WriteFile(m / "Tmp" / "left-over.bin", "x");
  WriteFile(m / "Tmp" / "pull" / "deep" / "part.bin", "y");
}

// Sets the culture to en-US, points this process's per-user data directory at "<dir>/data" and
// writes the fixture metadata there. Answers that directory (ending in "/"); empty on failure.
inline std::string UseFixtureDataDirectory(const testing_util::TempDir& dir) {
  Text::SetCurrentUICulture("en-US");
  std::string error;
  if (!Utils::SetApplicationDataPathPathOverride((dir / "data").string(), &error)) return "";
  auto data_dir = Utils::GetApplicationDataPath();
  if (!data_dir.ok()) return "";
  WriteFixtureMetadata(*data_dir);
  return *data_dir;
}

}  // namespace vscm::testing
