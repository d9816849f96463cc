// The two named mutexes of a workspace and the lock files behind them, under the workspace's
// metadata folder ("Locks/"):
// - the work mutex "Global\<name>", held around every unit of work on the workspace;
// - the lifetime mutex "Global\VSCM_WS_LIFETIME__<user>__<server GUID>__<name>", whose
//   existence marks the workspace as loaded somewhere.
// Names keep the "Global\" prefix, as logs and peers know them; the lock file is named after
// the rest.
#pragma once

#include <string>
#include <string_view>

namespace vscm {

struct WorkspaceMutexTable {
  std::string WorkMutexName;
  std::string WorkMutexFile;
  std::string LifetimeMutexName;
  std::string LifetimeMutexFile;

  // The table of the workspace whose lock folder is `locks_folder`.
  static WorkspaceMutexTable For(std::string_view locks_folder, std::string_view user,
                                 std::string_view server_guid, std::string_view name);
};

// One part of a lifetime mutex name: "unknown" for a blank part, else the trimmed text with
// every character other than A-Z, a-z, 0-9, '_', '-' and '.' replaced by '_'.
std::string LifetimeMutexNamePart(std::string_view part);
std::string GetWorkspaceLifetimeMutexName(std::string_view user, std::string_view server_guid,
                                          std::string_view name);
std::string GetWorkspaceWorkMutexName(std::string_view name);

}  // namespace vscm
