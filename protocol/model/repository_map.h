// RepositoryMap: a named list of entries that bind workspace paths to a repository and branch.
// The server keeps its maps in "RepositoryMaps.json" (map name -> map); workspace descriptions
// and stashes carry a copy of theirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"

namespace vscm {

class RepositoryMap : public Record {
 public:
  static constexpr std::string_view kFileName = "RepositoryMaps.json";

  struct Entry {
    // Inside the workspace, "/"-separated with a leading "/" ("/" is the whole workspace).
    std::optional<std::string> WorkspacePath;
    std::optional<std::string> Repository;
    std::optional<std::string> Branch;

    bool operator==(const Entry&) const = default;
    VSCM_NESTED_RECORD(Entry);
  };

  RepositoryMap() = default;
  explicit RepositoryMap(std::string name) : Name(std::move(name)) {}

  std::optional<std::string> Name;
  // Set when Set adds an entry.
  bool Custom = false;
  std::vector<Entry> Entries;

  // Name of 1 to 64 characters, at least one entry, every entry's texts within their limits.
  // The root entry is not required here.
  bool IsValid() const;
  RepositoryMap CloneMe() const { return *this; }
  // Backslashes become "/", and a leading "/" is added when missing; nothing else changes.
  static std::string FixPath(std::string_view path);
  // The entry whose path equals `path` exactly (not normalised first).
  const Entry* GetEntryByWorkspacePath(std::string_view path) const;
  // Replaces the repository and branch of the entry with the normalised path in place, or adds
  // an entry, sorts the list and marks the map custom.
  void Set(std::string_view workspace_path, std::string_view repository, std::string_view branch);
  // Removes the entry with the normalised path; Custom is left as it is.
  bool DeleteEntryByPath(std::string_view workspace_path);
  // Orders the entries by path the way people read them: letters before their case variants are
  // told apart, punctuation before digits before letters.
  void Sort();

  // The entry with the longest path that contains `path` segment by segment ("/src" contains
  // "/src/a" but not "/src2/a"); none when no entry does.
  const Entry* FindEntryForPath(std::string_view path) const;
  // True when `prefix` names `path` itself or one of its parent folders, whole segments only.
  static bool IsPathPrefix(std::string_view prefix, std::string_view path);

  bool operator==(const RepositoryMap& o) const {
    return Name == o.Name && Custom == o.Custom && Entries == o.Entries;
  }

  VSCM_RECORD(RepositoryMap);
};

// "RepositoryMaps.json": map name -> map.
using RepositoryMaps = Dictionary<std::string, RepositoryMap>;

// Culture-style ordering of texts (see RepositoryMap::Sort); negative, zero or positive.
int CompareLinguistic(std::string_view a, std::string_view b);

}  // namespace vscm
