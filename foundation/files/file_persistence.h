// The one way every stored file is saved and loaded: a record's indented JSON, as a plain file,
// encrypted as a whole under a VorlenKey, or as a protected file under the installation's
// protected-file key. Files are UTF-8 without byte-order mark and without a final line end.
//
// A safe (atomic) save writes "<file>.tmp", keeps the old content as "<file>.backup" while it
// swaps the new file in with one rename, then drops the backup; the file itself is never torn
// and never missing, and a load with the backup fallback also covers an older interrupted
// swap. A file that exists but cannot be decoded is moved aside as "<file>.corrupt-<time>" and
// logged, so that a following save never overwrites it blindly.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/crypto.h"
#include "foundation/json/json_text.h"
#include "foundation/values/result.h"

namespace vscm {

// What a load does with a file that exists but does not decode (damaged text, wrong key).
enum class DamagedFilePolicy {
  kMoveAside,  // rename to "<file>.corrupt-<UTC time>" and log at ERROR
  kKeep,       // leave it in place (for files the system only reads, such as ignore rules)
};

namespace Utils {

// The pass phrase of protected files: $VSCM_PROTECTED_FILE_KEY, or the built-in default when
// unset or empty. Read on every call, so a process may change it before saving.
std::string ProtectedFilePassphrase();

namespace internal {
// Creates the folder of `path` with missing parents (existing is fine).
Status CreateParentDirectory(const std::filesystem::path& path);
// Writes `text` in place or atomically; new files get `mode` (less the umask, except 0600).
Status WriteFileText(const std::filesystem::path& path, std::string_view text, bool safe,
                     mode_t mode);
// The text of `path` (of "<path>.backup" when `fallback` is set and `path` is missing), with a
// leading byte-order mark dropped; none when no file exists. *read_from names the file read.
Result<std::optional<std::string>> ReadStoredText(const std::filesystem::path& path, bool fallback,
                                                  std::filesystem::path* read_from);
// Decrypts stored text when a key is given.
Result<std::string> DecryptStoredText(std::string text, const VorlenKey* key);
Result<std::string> SerializeForFile(Result<std::string> json, const VorlenKey* key);
// Applies the policy to a file that did not decode and returns the failure for the caller.
Status HandleDamagedFile(const std::filesystem::path& file, const Status& why,
                         DamagedFilePolicy policy);
const VorlenKey& ProtectedFileKey();
inline constexpr mode_t kDataFileMode = 0666;       // the umask applies
inline constexpr mode_t kProtectedFileMode = 0600;  // exactly
}  // namespace internal

// For a stored file whose readable part is kept although some of it is damaged: copies it to
// "<file>.corrupt-<UTC time>" and logs `why` at ERROR with the copy's name. The file stays.
Status KeepDamagedCopyAside(const std::filesystem::path& file, std::string_view why);

// Writes `text` to `path` in place, or atomically with `safe`. The folder must exist.
Status SaveStringToFile(std::string_view text, const std::filesystem::path& path, bool safe);

// Saves the record's indented JSON, encrypted with Crypto::EncryptString when `key` is given.
// Creates the folder first. On an error of serialisation or encryption no file is touched. An
// encrypted file holds secrets: it is written with mode 0600.
template <class T>
Status SerializeAndSaveToFile(const T& object, const std::filesystem::path& path,
                              const VorlenKey* key, bool safe) {
  VSCM_RETURN_IF_ERROR(internal::CreateParentDirectory(path));
  VSCM_ASSIGN_OR_RETURN(std::string text,
                        internal::SerializeForFile(SerializeJson(object, true), key));
  return internal::WriteFileText(path, text, safe,
                                 key != nullptr ? internal::kProtectedFileMode
                                                : internal::kDataFileMode);
}

// The record stored at `path` (or, with `fallback` and `path` missing, at "<path>.backup").
// None when no file exists or it holds the JSON literal null; a failure when the file cannot
// be read or decoded (it is then handled by `policy`).
template <class T>
Result<std::optional<T>> TryLoadFromFile(const std::filesystem::path& path, const VorlenKey* key,
                                         bool fallback,
                                         DamagedFilePolicy policy = DamagedFilePolicy::kMoveAside) {
  std::filesystem::path from;
  VSCM_ASSIGN_OR_RETURN(std::optional<std::string> stored,
                        internal::ReadStoredText(path, fallback, &from));
  if (!stored) return std::optional<T>();
  Result<std::string> text = internal::DecryptStoredText(std::move(*stored), key);
  if (!text.ok()) return internal::HandleDamagedFile(from, text.status(), policy);
  Result<std::optional<T>> value = DeserializeJson<T>(*text);
  if (!value.ok()) return internal::HandleDamagedFile(from, value.status(), policy);
  return value;
}

// TryLoadFromFile with every failure folded into none.
template <class T>
std::optional<T> LoadAndDeserializeFromFile(
    const std::filesystem::path& path, const VorlenKey* key, bool fallback,
    DamagedFilePolicy policy = DamagedFilePolicy::kMoveAside) {
  auto value = TryLoadFromFile<T>(path, key, fallback, policy);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

// Saves the record encrypted under the protected-file key, atomically (a crash during the save
// must not cost the login it holds), mode 0600.
template <class T>
Status SerializeToProtectedFile(const T& object, const std::filesystem::path& path) {
  VSCM_RETURN_IF_ERROR(internal::CreateParentDirectory(path));
  VSCM_ASSIGN_OR_RETURN(
      std::string text,
      internal::SerializeForFile(SerializeJson(object, true), &internal::ProtectedFileKey()));
  return internal::WriteFileText(path, text, /*safe=*/true, internal::kProtectedFileMode);
}

// A protected file is never read from its backup: a file removed on purpose (a sign-out) must
// not come back from a backup left by an interrupted save.
template <class T>
Result<std::optional<T>> TryLoadFromProtectedFile(
    const std::filesystem::path& path, DamagedFilePolicy policy = DamagedFilePolicy::kMoveAside) {
  return TryLoadFromFile<T>(path, &internal::ProtectedFileKey(), /*fallback=*/false, policy);
}

template <class T>
std::optional<T> LoadAndDeserializeFromProtectedFile(
    const std::filesystem::path& path, DamagedFilePolicy policy = DamagedFilePolicy::kMoveAside) {
  return LoadAndDeserializeFromFile<T>(path, &internal::ProtectedFileKey(), false, policy);
}

}  // namespace Utils
}  // namespace vscm
