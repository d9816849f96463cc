// The index snapshot's part for a repository link's digest: the link's history exactly as the
// digest resolves it (folders by key, changelists with their operations), with the UIDs of the
// file that each operation naming a file makes, worked out once when the part is made. A load
// that takes the part decodes no digest and hashes no name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"
#include "workspace/history/change_list_digest.h"

namespace vscm {

class RepositoryLink;

// The workspace file an operation's name makes: its UIDs and its folder's (0: the root).
struct SnapshotFileUIDs {
  uint64_t WUID = 0;
  uint64_t RUID = 0;
  uint64_t DirectoryWUID = 0;
};

struct HistorySnapshot {
  ResolvedDigest Digest;
  // Per changelist, per operation: the file its name makes; zero for an operation without one.
  std::vector<std::vector<SnapshotFileUIDs>> Files;
};

// What else the part depends on beside the digest's bytes: the link's repository, branch,
// workspace path and the paths of its sub-links.
std::string HistorySnapshotIdentity(const RepositoryLink& link);
std::string EncodeHistorySnapshot(const ResolvedDigest& digest, const RepositoryLink& link);
// Fails on bytes that end early, run on or hold an unknown verb.
Result<HistorySnapshot> DecodeHistorySnapshot(std::string_view body);

}  // namespace vscm
