// Version: the version of the running program and of its peers, a release name and three
// numbers. Clients send theirs in the first command of a connection; servers, file servers and
// workspaces decide with IsClientCompatibleWithServer whether a client may work with a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/record_contract.h"

namespace vscm {

class Version : public Record {
 public:
  // A four-part module version number; Build and Revision are -1 when the number has fewer parts.
  struct ModuleVersion {
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Build = -1;
    int32_t Revision = -1;
  };

  // What the program's main module declares about itself at build time.
  struct ModuleInfo {
    // Metadata entries in declaration order; a value may be absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> Metadata;
    std::optional<ModuleVersion> AssemblyVersion;
    std::optional<std::string> InformationalVersion;
    // The values built into this program.
    static ModuleInfo Program();
  };

  // The program's own version as read at start-up.
  struct VersionData {
    std::string ReleaseName;
    std::string InformationalVersion;
    ModuleVersion AssemblyVersion;
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Patch = 0;
  };

  struct InternalCtor {};

  // The program's own version; a record read from JSON starts from it, so a member the JSON
  // leaves out keeps the reader's value.
  Version();
  Version(const VersionData& data, InternalCtor);
  // A version with the given parts (tests, peers' versions built in code).
  Version(std::optional<std::string> release_name, int32_t major, int32_t minor, int32_t patch)
      : ReleaseName(std::move(release_name)), Major(major), Minor(minor), Patch(patch) {}

  void Apply(const VersionData& data);

  // The program's version data and current version, made once per process on first use.
  static const VersionData& ProgramData();
  static const Version& Current();

  static VersionData LoadFromAssembly();
  static VersionData LoadFromAssembly(const ModuleInfo& info);
  struct Triple {
    int32_t Major, Minor, Patch;
    bool operator==(const Triple&) const = default;
  };
  // (major, minor, patch) from a semantic version text, else from the fallback's first three
  // numbers (a missing third number gives 0).
  static Triple ParseSemVerPrefix(std::string_view text, const ModuleVersion& fallback);

  // ReleaseName.Major.Minor.Patch, e.g. Beta.0.8.7.
  std::string ToString() const;

  // False for an absent v; otherwise (Major, Minor, Patch) >= (major, minor, patch).
  static bool IsVersionAtLeast(const Version* v, int32_t major, int32_t minor, int32_t patch);
  // (Major, Minor, Patch) of a strictly above those of b; release names play no part.
  static bool IsVersionNewerThan(const Version& a, const Version& b);
  static bool IsClientCompatibleWithServer(const Version* client, const Version* server);

  // Release channel; "Beta" for this program. May be absent in a peer's record.
  std::optional<std::string> ReleaseName;
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Patch = 0;

  VSCM_RECORD(Version);
};

}  // namespace vscm
