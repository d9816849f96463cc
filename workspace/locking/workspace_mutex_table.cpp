#include "workspace/locking/workspace_mutex_table.h"

namespace vscm {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";

bool IsBlankChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The lock file of a mutex name: the name without its prefix, made safe as one file name.
std::string LockFileName(std::string_view mutex_name) {
  if (mutex_name.starts_with(kGlobalPrefix)) mutex_name.remove_prefix(kGlobalPrefix.size());
  std::string file(mutex_name);
  for (char& c : file) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return file + ".lock";
}

}  // namespace

std::string LifetimeMutexNamePart(std::string_view part) {
  size_t b = 0, e = part.size();
  while (b < e && IsBlankChar(part[b])) ++b;
  while (e > b && IsBlankChar(part[e - 1])) --e;
  if (b == e) return "unknown";
  // Replaced per UTF-16 unit, as the names are known elsewhere: one '_' for a character of
  // the basic plane, two for one beyond it.
  std::string out;
  for (char ch : part.substr(b, e - b)) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
    if (keep) {
      out += ch;
    } else if (c < 0x80 || (c >= 0xC0 && c < 0xF0)) {
      out += '_';
    } else if (c >= 0xF0) {
      out += "__";
    }  // continuation bytes add nothing
  }
  return out;
}

std::string GetWorkspaceLifetimeMutexName(std::string_view user, std::string_view server_guid,
                                          std::string_view name) {
  return std::string(kGlobalPrefix) + "VSCM_WS_LIFETIME__" + LifetimeMutexNamePart(user) + "__" +
         LifetimeMutexNamePart(server_guid) + "__" + LifetimeMutexNamePart(name);
}

std::string GetWorkspaceWorkMutexName(std::string_view name) {
  return std::string(kGlobalPrefix) + std::string(name);
}

WorkspaceMutexTable WorkspaceMutexTable::For(std::string_view locks_folder, std::string_view user,
                                             std::string_view server_guid, std::string_view name) {
  WorkspaceMutexTable t;
  t.WorkMutexName = GetWorkspaceWorkMutexName(name);
  t.LifetimeMutexName = GetWorkspaceLifetimeMutexName(user, server_guid, name);
  const std::string folder = std::string(locks_folder) + "/";
  t.WorkMutexFile = folder + LockFileName(t.WorkMutexName);
  t.LifetimeMutexFile = folder + LockFileName(t.LifetimeMutexName);
  return t;
}

}  // namespace vscm
