// Branch start-up and the files under the branch folder.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/files/file_persistence.h"
#include "foundation/json/json_text.h"
#include "foundation/json/json_traits.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/date_time.h"
#include "protocol/results/validation.h"
#include "server/branches/branch.h"
#include "server/branches/internal/hash_room.h"

namespace vscm {
namespace fs = std::filesystem;

namespace {

// A bucket folder's number: an integer with optional blanks around it and a leading sign.
std::optional<int64_t> ParseBucketNumber(const std::string& name) {
  size_t begin = 0, end = name.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(name[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(name[end - 1]))) --end;
  if (begin == end) return std::nullopt;
  const std::string text = name.substr(begin, end - begin);
  char* stop = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &stop, 10);
  if (errno != 0 || stop != text.c_str() + text.size()) return std::nullopt;
  return value;
}

uint64_t FileTimeTicks(const fs::path& path) {
  std::error_code ec;
  const auto when = fs::last_write_time(path, ec);
  if (ec) return static_cast<uint64_t>(DateTime::UtcNow().ticks);
  const auto sys = std::chrono::file_clock::to_sys(when);
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return static_cast<uint64_t>(kUnixEpochTicks + since_epoch / 100);
}

Status SaveTextAtomically(const std::string& text, const std::string& path) {
  VSCM_RETURN_IF_ERROR(Utils::internal::CreateParentDirectory(path));
  return Utils::SaveStringToFile(text, path, /*safe=*/true);
}

}  // namespace

Branch::Branch() = default;

void Branch::Initialize(const BranchServices& services, const BranchDesc& desc,
                        const Branch* parent) {
  // 1.
  services_ = services;
  desc_ = desc;
  name_ = desc.Name.value_or("");
  repository_name_ = desc.RepositoryName.value_or("");
  parent_name_ = desc.ParentBranchName.value_or("");
  root_revision_ = desc.RootRevisionCLID;
  folder_ = services.RepositoriesFolder + repository_name_ + "/Branches/" + name_ + "/";
  changelists_folder_ = folder_ + "ChangeLists";
  metadata_folder_ = folder_ + "ChangeListMetadata";
  file_ops_folder_ = folder_ + "FileOps";
  log_ = &LogManager::GetLogger("[Server][" + repository_name_ + "][" + name_ + "]");
  // 2.
  auto root = std::make_unique<DirectoryEntry>();
  root->Name = "/";
  directories_.emplace(0, std::move(root));
  // 3.
  if (parent_name_ != "root") {
    if (parent != nullptr) {
      LoadFromParentBranch(*parent);
    } else {
      log_->Error("Parent branch '" + parent_name_ +
                  "' is not loaded; the branch starts without "
                  "its inherited changelists");
    }
  }
  // 4.
  const auto started = std::chrono::steady_clock::now();
  PopulateChangeListsAndFiles();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  log_->Info("Populated change lists(" + std::to_string(changelists_.size()) +
             ") and file entries(" + std::to_string(files_.size()) + ") in " + std::to_string(ms) +
             "ms.");
  // 5-8.
  LoadChangeListMetadata();
  PopulateFileOperations();
  LoadServerCopies();
  // 9.
  file_ops_time_stamp_ = static_cast<uint64_t>(DateTime::UtcNow().ticks);
}

void Branch::LoadFromParentBranch(const Branch& parent) {
  for (const auto& [id, changelist] : parent.changelists_) {
    if (id > root_revision_) break;
    if (changelists_.contains(id)) continue;
    inherited_.insert(id);
    AddChangeList(changelist);
  }
}

// One bucket folder as read from disk: its changelists in the order they are taken in, and the
// first one that only its own file held (its digest is then rebuilt).
struct Branch::ReadBucket {
  std::vector<ChangeListPtr> ChangeLists;
  std::optional<uint64_t> FirstMissingFromDigest;
};

Branch::ReadBucket Branch::ReadChangeListBucket(const fs::path& bucket) const {
  ReadBucket read;
  std::error_code ec;
  // The digest has everything of its bucket in one file; it is rebuilt when it does not read.
  auto digest = Utils::LoadAndDeserializeFromFile<std::vector<ChangeList>>(
      bucket / "digest.json", nullptr, /*fallback=*/true, DamagedFilePolicy::kMoveAside);
  std::vector<uint64_t> in_digest;
  if (digest) {
    // The digest's changelists stay where they were parsed: each one shares the ownership of
    // the whole list rather than being moved into an allocation of its own.
    auto held = std::make_shared<std::vector<ChangeList>>(std::move(*digest));
    read.ChangeLists.reserve(held->size());
    in_digest.reserve(held->size());
    for (ChangeList& cl : *held) {
      in_digest.push_back(cl.Id);
      read.ChangeLists.emplace_back(held, &cl);
    }
    std::sort(in_digest.begin(), in_digest.end());
  }
  // A changelist is recorded once its own file is written; a digest that missed it (the
  // process ended between the two writes) is rebuilt with it.
  for (const auto& sub : fs::directory_iterator(bucket, ec)) {
    if (!sub.is_directory(ec)) continue;
    std::vector<std::string> files;
    for (const auto& f : fs::directory_iterator(sub.path(), ec)) {
      // Only changelist files: the temporary and backup files of a save are not history.
      if (f.is_regular_file(ec) && f.path().extension() == ".json") {
        files.push_back(f.path().string());
      }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      if (digest) {
        const std::string stem = fs::path(file).stem().string();
        char* stop = nullptr;
        const uint64_t id = std::strtoull(stem.c_str(), &stop, 10);
        if (stop == stem.c_str() + stem.size() &&
            std::binary_search(in_digest.begin(), in_digest.end(), id)) {
          continue;
        }
      }
      auto loaded = Utils::TryLoadFromFile<ChangeList>(file, nullptr, /*fallback=*/false,
                                                       DamagedFilePolicy::kKeep);
      if (!loaded.ok()) {
        log_->Error("Failed de-serializing change list '" + file +
                    "'. Exception: " + loaded.status().message());
        continue;
      }
      if (!*loaded) continue;
      if (!read.FirstMissingFromDigest) read.FirstMissingFromDigest = (*loaded)->Id;
      read.ChangeLists.push_back(std::make_shared<ChangeList>(std::move(**loaded)));
    }
  }
  return read;
}

void Branch::PopulateChangeListsAndFiles() {
  std::error_code ec;
  if (!fs::is_directory(changelists_folder_, ec)) return;
  std::vector<std::pair<int64_t, fs::path>> buckets;
  for (const auto& e : fs::directory_iterator(changelists_folder_, ec)) {
    if (!e.is_directory(ec)) continue;
    auto number = ParseBucketNumber(e.path().filename().string());
    if (number) buckets.emplace_back(*number, e.path());
  }
  std::stable_sort(buckets.begin(), buckets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each bucket is taken in as soon as it is read, while its changelists are still in the cache
  // (a long history read whole first is cold again by the time it is taken in); the file index
  // makes room for a bucket's adds before they go in, growing at least twofold.
  for (const auto& [number, folder] : buckets) {
    ReadBucket bucket = ReadChangeListBucket(folder);
    size_t adds = 0;
    for (const ChangeListPtr& cl : bucket.ChangeLists) {
      if (!cl->O) continue;
      // Only an add makes a file entry.
      for (const ChangeList::Operation& op : *cl->O) adds += op.Op == "add" ? 1 : 0;
    }
    MakeRoomFor(files_, adds);
    for (ChangeListPtr& cl : bucket.ChangeLists) AddChangeList(std::move(cl));
    if (!bucket.FirstMissingFromDigest) continue;
    auto it = changelists_.find(*bucket.FirstMissingFromDigest);
    if (it != changelists_.end()) SaveChangeList(*it->second, /*rebuild_digest=*/true);
  }
}

void Branch::AddChangeList(ChangeListPtr changelist) {
  if (!changelist) return;
  const uint64_t id = changelist->Id;
  // History is taken in by rising id: the end is where a new one goes.
  const bool newest = changelists_.empty() || changelists_.rbegin()->first < id;
  if (newest) {
    changelists_.emplace_hint(changelists_.end(), id, changelist);
  } else if (!changelists_.emplace(id, changelist).second) {
    return;
  }
  highest_clid_.store(std::max(highest_clid_.load(), id));
  if (changelist->O) records_worked_ += changelist->O->size();
  UpdateFileEntriesFromChangeList(*changelist);
}

bool Branch::SaveChangeList(const ChangeList& changelist, bool rebuild_digest) {
  const std::string path = folder_ + ChangeListFilePath(changelist.Id);
  Status written = Utils::internal::CreateParentDirectory(path);
  if (written.ok()) written = Utils::SerializeAndSaveToFile(changelist, path, nullptr, true);
  if (written.ok()) log_->Info("Saved change list " + path);
  if (!written.ok()) log_->Error(written.message());
  if (!written.ok() || !rebuild_digest) return written.ok();
  return SaveChangeListDigest(changelist.Id);
}

bool Branch::SaveChangeListDigest(uint64_t clid) {
  // A bucket is the ids from a multiple of 1,000 up to the next one.
  std::vector<ChangeList> bucket;
  const uint64_t first = clid / 1000 * 1000;
  for (auto it = changelists_.lower_bound(first);
       it != changelists_.end() && it->first / 1000 == clid / 1000; ++it) {
    bucket.push_back(*it->second);
  }
  const std::string digest = folder_ + ChangeListDigestPath(clid);
  Status saved = Utils::SerializeAndSaveToFile(bucket, digest, nullptr, true);
  if (!saved.ok()) {
    log_->Error(saved.message());
    return false;
  }
  log_->Info("Saved change list digest " + digest);
  return true;
}

void Branch::LoadChangeListMetadata() {
  std::error_code ec;
  if (!fs::is_directory(metadata_folder_, ec)) return;
  std::lock_guard lock(attachments_mu_);
  attachments_.clear();
  attachment_times_.clear();
  newest_attachment_time_ = 0;
  for (auto it = fs::recursive_directory_iterator(metadata_folder_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".json") continue;
    auto list = Utils::LoadAndDeserializeFromFile<ChangeListAttachmentList>(
        it->path(), nullptr, /*fallback=*/true, DamagedFilePolicy::kKeep);
    if (!list) continue;
    for (ChangeListAttachment& a : *list) {
      if (a.CLID == 0 || !a.Key) continue;
      std::string key = *a.Key;
      const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
      while (!key.empty() && blank(key.back())) key.pop_back();
      key.erase(key.begin(), std::find_if_not(key.begin(), key.end(), blank));
      key = Utils::ToLowerInvariant(key);
      if (key.empty() || !Validation::IsValidChangeListAttachmentKey(key)) continue;
      a.Key = key;
      if (a.Timestamp == 0) a.Timestamp = FileTimeTicks(it->path());
      uint64_t& newest = attachment_times_[a.CLID];
      newest = std::max(newest, a.Timestamp);
      newest_attachment_time_ = std::max(newest_attachment_time_, a.Timestamp);
      attachments_[a.CLID][key] = std::move(a);
    }
  }
}

void Branch::SaveChangeListMetadataForCL(uint64_t clid) {
  ChangeListAttachmentList list;
  uint64_t newest = 0;
  {
    std::lock_guard lock(attachments_mu_);
    if (auto it = attachments_.find(clid); it != attachments_.end()) {
      for (const auto& [key, a] : it->second) {
        list.push_back(a);
        newest = std::max(newest, a.Timestamp);
      }
    }
  }
  const std::string path = folder_ + ChangeListAttachmentsPath(clid);
  // Attachment metadata is user data: saved atomically like every other stored list.
  Status saved = Utils::internal::CreateParentDirectory(path);
  if (saved.ok()) saved = Utils::SerializeAndSaveToFile(list, path, nullptr, true);
  if (!saved.ok()) log_->Error(saved.message());
  std::lock_guard lock(attachments_mu_);
  if (newest == 0) newest = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  attachment_times_[clid] = newest;
  newest_attachment_time_ = std::max(newest_attachment_time_, newest);
}

std::map<uint64_t, std::map<std::string, ChangeListAttachment>> Branch::Attachments() const {
  std::lock_guard lock(attachments_mu_);
  return attachments_;
}

void Branch::PopulateFileOperations() {
  std::error_code ec;
  if (!fs::is_directory(file_ops_folder_, ec)) return;
  // The backup fallback covers a save interrupted between its two renames.
  auto ops = Utils::TryLoadFromFile<FileOperationArray>(
      file_ops_folder_ + "/ops.json", nullptr, /*fallback=*/true, DamagedFilePolicy::kMoveAside);
  if (!ops.ok()) {
    log_->Error("Pending file operations could not be read; the branch starts without them: " +
                ops.status().message());
    return;
  }
  if (!*ops) return;
  size_t unreadable = 0;
  for (std::optional<FileOperation>& op : **ops) {
    if (!op) {
      ++unreadable;
      continue;
    }
    next_operation_id_ = std::max(next_operation_id_, op->SID + 1);
    RecordFileOperation(std::move(*op));
  }
  // One bad entry hides no other: the rest stay pending, and the damaged file is kept.
  if (unreadable > 0) {
    (void)Utils::KeepDamagedCopyAside(file_ops_folder_ + "/ops.json",
                                      std::to_string(unreadable) + " null pending operation(s)");
  }
}

void Branch::SaveFileOps() {
  // The pending operations are written indented straight from the records, in one pass into a
  // text sized from the last save: the same text as the indented list of them.
  std::string text;
  text.reserve(ops_by_id_.size() * file_ops_bytes_per_op_ + 16);
  try {
    JsonWriter w(&text, /*indented=*/true);
    w.BeginArray();
    for (const auto& [id, op] : ops_by_id_) JsonTraits<FileOperation>::Write(w, op);
    w.EndArray();
  } catch (const JsonError& e) {
    log_->Error(std::string("Pending file operations could not be serialised: ") + e.what());
    return;
  }
  if (!ops_by_id_.empty()) file_ops_bytes_per_op_ = text.size() / ops_by_id_.size() + 1;
  Status saved = SaveTextAtomically(text, file_ops_folder_ + "/ops.json");
  if (!saved.ok()) log_->Error(saved.message());
}

void Branch::LoadServerCopies() {
  const auto text_of = [](const std::function<std::shared_ptr<const std::string>()>& f) {
    std::shared_ptr<const std::string> text = f ? f() : nullptr;
    return text ? *text : std::string();
  };
  auto users = Utils::DeserializeFromJsonString<UserDatabase>(text_of(services_.UserDatabaseText));
  users_ = users ? std::move(*users) : UserDatabase();
  users_.Initialize();
  // A text that does not read counts as empty (no database, no rules).
  auto file_servers = ReadShared(services_.FileServerDatabaseParse.get(),
                                 text_of(services_.FileServerDatabaseText));
  file_servers_ = file_servers.ok() && *file_servers ? *std::move(file_servers)
                                                     : std::make_shared<const FileServerDatabase>();
  auto rules = ReadShared(services_.RulesParse.get(), text_of(services_.RulesText));
  ReplaceRules(rules.ok() ? *std::move(rules) : nullptr);
}

void Branch::ReplaceRules(std::shared_ptr<const ServerRules> rules) {
  MutexLock lock(rules_mu_);
  rules_ = std::move(rules);
  repository_rules_ = rules_ ? rules_->FindRepositoryRules(repository_name_) : nullptr;
  branch_rules_ = rules_ ? rules_->FindBranchRules(repository_name_, name_) : nullptr;
}

}  // namespace vscm
