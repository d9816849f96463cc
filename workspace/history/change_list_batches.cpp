/*
 * Groups changelists into batches, writes a batch as one JSON file and hands stored changelists
 * back to a callback in a fixed order. Batches hold pointers only, so the changelists must stay
 * alive until SaveChangeListBatch has copied them. Reading carries on past a file that fails, so
 * the returned count can be lower than the number once written.
 */
#include "workspace/history/change_list_batches.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <set>

#include "foundation/files/file_persistence.h"
#include "foundation/text/text.h"
#include "workspace/links/repository_link.h"

namespace vscm {
namespace fs = std::filesystem;

std::vector<std::vector<const ChangeList*>> SplitIntoBatches(
    const std::vector<const ChangeList*>& change_lists) {
  std::vector<std::vector<const ChangeList*>> batches;
  std::vector<const ChangeList*> current;
  int64_t total = 0;
  for (const ChangeList* cl : change_lists) {
    current.push_back(cl);
    total += cl->O ? static_cast<int64_t>(cl->O->size()) : 0;
    // Tested after the changelist is added, so a changelist is never split and the one that
    // crosses the limit stays in the batch: 6,000 + 4,000 operations stay open at exactly 10,000,
    // and one more closes the batch at 10,001.
    if (total > kBatchOperationLimit) {
      batches.push_back(std::move(current));
      current.clear();
      total = 0;
    }
  }
  if (!current.empty()) batches.push_back(std::move(current));
  return batches;
}

Status SaveChangeListBatch(const RepositoryLink& link,
                           const std::vector<const ChangeList*>& batch) {
  if (batch.empty()) return Status(ResultCode::InvalidParameters, "An empty batch.");
  std::vector<ChangeList> records;
  records.reserve(batch.size());
  for (const ChangeList* cl : batch) records.push_back(*cl);
  // The file is named after the first and last Id, so the batch must arrive in its final order.
  const std::string path =
      link.Folder() + "/" + ChangeListBatchPath(batch.front()->Id, batch.back()->Id);
  return Utils::SerializeAndSaveToFile(records, path, nullptr, /*safe=*/true);
}

int64_t ReadChangeListBatches(const RepositoryLink& link, const LogManager::AotLog* logger,
                              const std::function<void(ChangeList&&)>& each) {
  const fs::path root = link.ChangeListsFolder() + "/json";
  std::error_code ec;
  // Keyed by number so that folder 2 comes before folder 10, which name order would reverse. If
  // two names give one number, such as "1" and "01", only the first one met is read.
  std::map<int32_t, fs::path> folders;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    int32_t number = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), number);
    // The whole name must be consumed: "12a" parses as 12 but leaves a character over, so it is
    // passed by.
    if (err == std::errc() && ptr == name.data() + name.size()) folders.emplace(number, it->path());
  }
  int64_t count = 0;
  for (const auto& [number, folder] : folders) {
    std::set<std::string> files;
    if (fs::exists(folder / "digest.json", ec)) {
      files.insert("digest.json");
    } else {
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.ends_with(".json")) files.insert(name);
      }
    }
    for (const std::string& name : files) {
      auto loaded = Utils::TryLoadFromFile<std::vector<ChangeList>>(folder / name, nullptr,
                                                                    /*fallback=*/true);
      if (!loaded.ok() || !loaded->has_value()) {
        DiagLogExtensions::DiagError(
            logger, DiagTextId::Workspace_Log_FailedToLoadTheChangeListsADatabaseRebuildIsRequired);
        continue;
      }
      for (ChangeList& cl : **loaded) {
        each(std::move(cl));
        ++count;
      }
    }
  }
  return count;
}

}  // namespace vscm
