/*
 * Resolves the per-user data directory once, caches it under a mutex and creates it on disk;
 * separate helpers that do not touch this state turn full paths into workspace-relative names.
 * Whichever source supplies the directory, it passes through AsDirectoryText into the shared state
 * and then through EnsureLocked, which empties the state again when creation fails so that a later
 * call can resolve it afresh.
 */
#include "foundation/files/application_data_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace vscm::Utils {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDirectoryName = "VorlenSCM";

struct DataPathState {
  std::mutex mu;
  std::string path;  // empty until resolved or overridden
};

DataPathState& State() {
  static DataPathState state;
  return state;
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Folds "." and ".." as text only, without resolving symbolic links. When no absolute form can be
// had, the path is normalized as given.
std::string FullPath(std::string_view path) {
  std::error_code ec;
  fs::path full = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) full = fs::path(std::string(path));
  return full.lexically_normal().string();
}

std::string WithForwardSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string AsDirectoryText(std::string_view path) {
  std::string s = WithForwardSlashes(FullPath(path));
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

// One left-to-right pass: "///" becomes "//".
std::string CollapseDoubleSlashesOnce(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') ++i;
  }
  return out;
}

// Creates `dir` and its missing parents; the directory itself is private to the user.
std::error_code CreatePrivateDirectory(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path target = dir;
  if (!target.has_filename()) target = target.parent_path();  // trailing '/'
  // Missing parents get the ordinary mode under the umask; only the last directory is made 0700,
  // and one that already exists keeps its mode.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::error_code(errno, std::generic_category());
  }
  // EEXIST above may mean that another process just made the directory, or that a plain file has
  // the name; this tells them apart.
  if (!fs::is_directory(target, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// The caller holds state.mu. The path is copied first because the error message still needs it
// after the state is cleared.
Status EnsureLocked(DataPathState& state) {
  const std::string path = state.path;
  if (std::error_code ec = CreatePrivateDirectory(path)) {
    state.path.clear();
    return Status::Error("Unable to create the Vorlen SCM application-data directory '" + path +
                         "'. Check that it is writable by the current user. (" + ec.message() +
                         ")");
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> GetDefaultApplicationDataRoot() {
  std::string base;
  const std::string xdg = Env("XDG_DATA_HOME");
  // The XDG specification has relative values ignored, so they fall through to HOME.
  if (!xdg.empty() && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    // Trim returns a view into the temporary from Env, which lives until this statement ends, so
    // the text is copied here.
    const std::string home(Trim(Env("HOME")));
    if (home.empty()) {
      return Status::Error(
          "Unable to determine the current user's application-data directory. Set HOME or "
          "VORLEN_SCM_APPDATA and try again.");
    }
    base = (fs::path(home) / ".local" / "share").string();
  }
  return FullPath((fs::path(base) / kDirectoryName).string());
}

Result<std::string> GetApplicationDataPath() {
  DataPathState& state = State();
  std::lock_guard lock(state.mu);
  // A cached path is returned without looking at the disk; EnsureApplicationDataPathExists
  // recreates a directory that was deleted since.
  if (!state.path.empty()) return state.path;
  const std::string env = Env("VORLEN_SCM_APPDATA");
  std::string chosen;
  if (!Trim(env).empty()) {
    chosen = std::string(Trim(env));
  } else {
    VSCM_ASSIGN_OR_RETURN(chosen, GetDefaultApplicationDataRoot());
  }
  state.path = AsDirectoryText(chosen);
  VSCM_RETURN_IF_ERROR(EnsureLocked(state));
  return state.path;
}

bool SetApplicationDataPathPathOverride(std::string_view path, std::string* error) {
  error->clear();
  if (Trim(path).empty()) {
    *error = "path cannot be empty";
    return false;
  }
  DataPathState& state = State();
  std::lock_guard lock(state.mu);
  // Stored before creation is tried, so a failure also discards the directory used until now.
  state.path = AsDirectoryText(Trim(path));
  Status created = EnsureLocked(state);
  if (!created.ok()) {
    *error = created.message();
    return false;
  }
  return true;
}

Status EnsureApplicationDataPathExists() {
  DataPathState& state = State();
  std::lock_guard lock(state.mu);
  if (state.path.empty()) return Status::Error("The application-data path is not resolved yet");
  return EnsureLocked(state);
}

std::string ConvertFullFilenameToWorkspaceFilename(std::string_view name, std::string_view root) {
  std::string text = CollapseDoubleSlashesOnce(WithForwardSlashes(std::string(name)));
  // With root "/ws/" (4 characters), "/ws/src//a.c" first becomes "/ws/src/a.c" and then gives
  // "src/a.c".
  if (root.size() < text.size()) return text.substr(root.size());
  return text;
}

Result<std::string> ConvertFullPathToWorkspacePath(std::string_view path, std::string_view root) {
  std::string text = CollapseDoubleSlashesOnce(WithForwardSlashes(std::string(path)));
  if (!text.empty() && text.back() == '/') text.pop_back();
  if (root.size() > text.size()) {
    return Status(ResultCode::Failed, "The workspace root '" + std::string(root) +
                                          "' is longer than the path '" + text + "'");
  }
  // Equal lengths give an empty string: "/ws/" loses its trailing slash and matches the length of
  // root "/ws".
  return text.substr(root.size());
}

std::string NormalizePathForWorkspaceInference(std::string_view path) {
  if (Trim(path).empty()) return {};
  std::string text = WithForwardSlashes(FullPath(Trim(path)));
  std::string collapsed;
  for (char c : text) {
    // Checking the last kept character folds a run of any length, so "/a///b" becomes "/a/b",
    // where CollapseDoubleSlashesOnce would leave "/a//b".
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(c);
  }
  while (!collapsed.empty() && collapsed.back() == '/') collapsed.pop_back();
  return collapsed;
}

bool IsPathWithinRootForWorkspaceInference(std::string_view path, std::string_view root) {
  const std::string p = NormalizePathForWorkspaceInference(path);
  const std::string r = NormalizePathForWorkspaceInference(root);
  // The file-system root "/" also normalizes to "", so as either argument it gives false, just
  // like blank input.
  if (Trim(p).empty() || Trim(r).empty()) return false;
  // File names on Linux are case-sensitive: compare ordinally.
  if (p == r) return true;
  // The character after the prefix must be '/', so "/ws/a" is within "/ws" but "/ws2/a" is not.
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace vscm::Utils
