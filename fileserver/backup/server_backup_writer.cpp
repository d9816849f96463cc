/*
 * Turns one answer of the central server into files below a single root. Write takes the parts in
 * a fixed order, and a part that is absent or does not parse ends only its own step. Single names
 * and GUIDs are checked before Under joins them to the root, while changelist metadata arrives as
 * whole relative paths and goes through MetadataTarget instead. During a pass a failed write is
 * only logged, whereas SaveChangeList hands its failure back to the caller. Between calls the
 * object holds nothing but the root and the log.
 */
#include "fileserver/backup/server_backup_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/files/file_persistence.h"
#include "foundation/files/file_utils.h"
#include "foundation/json/json_text.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/guid.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/results/validation.h"

namespace vscm {
namespace fs = std::filesystem;
namespace {

// Goes by code point rather than by byte, so that white space outside ASCII counts too; an empty
// text is blank.
bool IsBlankText(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!Utils::IsWhiteSpace(Utils::DecodeUtf8(text, pos))) return false;
  }
  return true;
}

bool IsBlank(const std::optional<std::string>& text) { return !text || IsBlankText(*text); }

// A name from the server that becomes exactly one folder or file name.
bool IsPlainName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would end before it.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         Validation::IsSafeAsFileName(name);
}

// Stash GUIDs name files, so only the GUID form is taken; anything else could be a path.
bool IsStashGuid(const std::optional<std::string>& text) {
  // The length test comes first, so the dereference is reached only once it has passed.
  return Validation::IsValidString(text, 1, 64) && IsGuidText(*text);
}

}  // namespace

std::optional<std::string> ServerBackupWriter::RootFor(std::string_view base_path,
                                                       std::string_view server_name) {
  // With base "/data/" and server "Main" the root is "/data/Backup/Main/"; the base must bring its
  // own trailing slash, as none is added.
  if (!IsPlainName(server_name)) return std::nullopt;
  return std::string(base_path) + "Backup/" + std::string(server_name) + "/";
}

ServerBackupWriter::ServerBackupWriter(std::string root, const LogManager::AotLog* log)
    : root_(std::move(root)), log_(log) {}

fs::path ServerBackupWriter::Under(std::string_view relative) const {
  // `relative` must not start with "/": joining an absolute path would replace the root instead of
  // extending it.
  return fs::path(root_) / fs::path(std::string(relative));
}

void ServerBackupWriter::WriteText(const fs::path& path, std::string_view text) const {
  // The folder comes first, and its failure skips the save, so a single warning covers either
  // step.
  Status written = Utils::internal::CreateParentDirectory(path);
  // Copies are swapped in whole: a copy torn by a crash would be the one a restore needs.
  if (written.ok()) written = Utils::SaveStringToFile(text, path, /*safe=*/true);
  if (!written.ok())
    log_->Warn("Failed to write backup copy '" + path.string() + "': " + written.message());
}

template <class T>
void ServerBackupWriter::WriteRecord(const fs::path& path, const T& record) const {
  const Status written = Utils::SerializeAndSaveToFile(record, path, nullptr, /*safe=*/true);
  if (!written.ok())
    log_->Warn("Failed to write backup copy '" + path.string() + "': " + written.message());
}

void ServerBackupWriter::Write(const GetServerBackupDataResult& data,
                               const std::set<std::string>& served) const {
  // An absent text leaves the previous copy; only the maps have a stated empty form.
  const std::pair<std::string_view, const std::optional<std::string>*> singles[] = {
      {kConfigurationFile, &data.ServerConfiguration},
      {kUserDatabaseFile, &data.UserDatabase},
      {kFileServerDatabaseFile, &data.FSDatabase},
      {kRulesFile, &data.Rules},
  };
  for (const auto& [file, text] : singles) {
    // Tests presence, not content: a text that is present but empty is still written.
    if (*text) WriteText(Under(file), **text);
  }
  // A blank map text is stored as "{}", replacing the previous copy with an empty map that still
  // parses as JSON.
  WriteText(Under(kRepositoryMapsFile), IsBlank(data.RepositoryMaps) ? "{}" : *data.RepositoryMaps);
  if (data.Keys) WriteText(Under(kKeysFile), *data.Keys);
  WriteRepositoryDescriptions(data, served);
  WriteStashes(data.StashChangeLists);
  WriteStashAttachments(data.StashAttachmentsMetadata);
  WriteChangeListMetadata(data.ChangeListMetadataFiles);
}

void ServerBackupWriter::WriteRepositoryDescriptions(const GetServerBackupDataResult& data,
                                                     const std::set<std::string>& served) const {
  if (!data.RepositoryDescriptions) return;
  for (const RepositoryDesc& desc : *data.RepositoryDescriptions) {
    // A null name becomes "", which IsPlainName refuses, so such a description is skipped.
    const std::string name = desc.Name.value_or("");
    if (!served.contains(name) || !IsPlainName(name)) continue;
    // The name serves twice: "Game" goes to "Repos/Game/Game.json".
    WriteRecord(Under("Repos/" + name + "/" + name + ".json"), desc);
  }
}

void ServerBackupWriter::WriteStashes(const std::optional<std::string>& text) const {
  if (IsBlank(text)) return;
  auto stashes = Utils::DeserializeFromJsonString<std::vector<StashChangeList>>(*text);
  if (!stashes) return;
  // Nothing is deleted here, so the copy of a stash that is no longer in the answer stays.
  for (const StashChangeList& stash : *stashes) {
    if (!IsStashGuid(stash.GUID)) continue;
    WriteRecord(Under("Stashes/" + *stash.GUID + ".json"), stash);
  }
}

void ServerBackupWriter::WriteStashAttachments(const std::optional<std::string>& text) const {
  if (IsBlank(text)) return;
  auto metadata = Utils::DeserializeFromJsonString<ChangeListAttachmentMetadata>(*text);
  if (!metadata) return;
  for (const auto& [guid, list] : *metadata) {
    if (!IsStashGuid(guid)) continue;
    // A null list is written as an empty one, so an older copy does not keep attachments the
    // server no longer lists.
    WriteRecord(Under("Stashes/Attachments/" + guid + ".json"),
                list.value_or(ChangeListAttachmentList()));
  }
}

std::optional<fs::path> ServerBackupWriter::MetadataTarget(std::string_view relative) const {
  std::string path(relative);
  // Separators are unified before the leading ones are dropped and the segments checked, so a path
  // written with "\" meets the same rules: "\A\1.json" becomes "A/1.json".
  std::replace(path.begin(), path.end(), '\\', '/');
  // For a path of slashes alone the search gives npos, and the erase then empties the string.
  path.erase(0, path.find_first_not_of('/'));
  // The joined path is checked segment by segment, so it cannot leave the root; a name that
  // only holds two dots ("a..b.json") is a name like any other.
  auto joined = Utils::JoinPathUnderRoot(fs::path(root_), path);
  if (!joined.ok()) return std::nullopt;
  return std::move(joined).value();
}

void ServerBackupWriter::WriteChangeListMetadata(const std::optional<std::string>& text) const {
  if (IsBlank(text)) return;
  auto files = Utils::DeserializeFromJsonString<Dictionary<std::string, std::string>>(*text);
  if (!files) return;
  for (const auto& [relative, content] : *files) {
    if (IsBlankText(relative)) continue;
    const std::optional<fs::path> target = MetadataTarget(relative);
    if (!target) {
      // One refused path costs only its own entry; the loop goes on with the rest.
      log_->Warn("Skipped backup of changelist metadata '" + relative + "': unsafe path");
      continue;
    }
    // Blank content is stored as an empty JSON array, so the copy still parses.
    WriteText(*target, IsBlankText(content) ? std::string_view("[]") : std::string_view(content));
  }
}

Status ServerBackupWriter::SaveChangeList(std::string_view repository, std::string_view branch,
                                          const ChangeList& changelist) const {
  // Both names are checked before any path is built; a branch name containing "/" is refused
  // rather than turned into nested folders.
  if (!IsPlainName(repository) || !IsPlainName(branch)) {
    return Status::Error("The changelist " + std::to_string(changelist.Id) +
                         " names a repository or branch that is no folder name");
  }
  const fs::path path = Under("Repos/" + std::string(repository) + "/Branches/" +
                              std::string(branch) + "/" + ChangeListFilePath(changelist.Id));
  return Utils::SerializeAndSaveToFile(changelist, path, nullptr, /*safe=*/true);
}

}  // namespace vscm
