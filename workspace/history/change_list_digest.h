// The history digest of a repository link: built from the link's changelists and files,
// written to "changelists/digest.bin", and read back into changelists ready to be applied.
// A digest that is refused or turns out inconsistent is reported as a failure before anything
// of it reaches the workspace, so the caller can fall back to the JSON batches cleanly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"
#include "protocol/model/change_list.h"
#include "workspace/history/digest_format.h"

namespace vscm {

class RepositoryLink;

// The image of the link's changelists (ascending id): names in the string table once,
// directories once each, level by level, at the first changelist that touched them, and the
// files the link knows named by RUID, or on their first add by directory and name.
DigestImage BuildDigestImage(const RepositoryLink& link);

// Writes the link's digest to `path`: the length field stays 0 until everything else is
// written, so a digest torn by a crash is refused by the next load. Logs the time taken.
Status SaveDigestBin(const std::string& path, const RepositoryLink& link,
                     const LogManager::AotLog* logger);

struct ResolvedDigest {
  // A directory of the link, named by its parent's key (0: the link's root) and its segment;
  // parents come before their children.
  struct Directory {
    uint64_t ParentKey = 0;
    uint64_t Key = 0;
    std::string Name;
  };
  std::vector<Directory> Directories;
  std::vector<std::unique_ptr<ChangeList>> ChangeLists;
};

// Reads and checks a digest file and turns it into directories and changelists. Fails when the
// file is missing, empty, of another version or length, or inconsistent: a string index out
// of range, a parent key or RUID that names nothing known, a folder name that is not a safe
// path segment.
Result<ResolvedDigest> ReadDigestBin(const std::string& path, const RepositoryLink& link);
// The same for the digest's bytes, read already.
Result<ResolvedDigest> ResolveDigestBytes(std::string_view bytes, const RepositoryLink& link);
Result<ResolvedDigest> ResolveDigestImage(const DigestImage& image, const RepositoryLink& link);

}  // namespace vscm
