/*
 * Turns a link's changelists into a compact digest file and turns such a file back into folders
 * and changelists. Writing goes from BuildDigestImage through EncodeDigest to disk; reading goes
 * through DecodeDigest to ResolveDigestImage. Repeated texts are held once and referred to by
 * index, and folders are listed level by level, so a parent has to be known before its children.
 * Reading leaves the link's changelists as they are and yields either a complete ResolvedDigest or
 * an error.
 */
#include "workspace/history/change_list_digest.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "workspace/index/workspace_directory.h"
#include "workspace/index/workspace_file.h"
#include "workspace/links/repository_link.h"

namespace vscm {
namespace {

// VerbOfCode uses code - 1 as an index into this table, so the first four rows must stay in the
// order of their codes, starting with add at 1.
constexpr std::pair<std::string_view, uint8_t> kVerbCodes[] = {
    {"add", kDigestVerbAdd},       {"delete", kDigestVerbDelete}, {"edit", kDigestVerbEdit},
    {"move", kDigestVerbMove},     {"lock", kDigestVerbLock},     {"unlock", kDigestVerbUnlock},
    {"revert", kDigestVerbRevert},
};

uint8_t VerbCode(const SharedString& verb) {
  for (const auto& [text, code] : kVerbCodes) {
    if (verb == text) return code;
  }
  return kDigestVerbOther;
}

// Only the first four codes come back as verbs; the others never occur in submitted history.
SharedString VerbOfCode(uint8_t code) {
  if (code < kDigestVerbAdd || code > kDigestVerbMove) return SharedString();
  return OpStringConverter::Verb(kVerbCodes[code - 1].first);
}

// Gives each distinct text the position of its first appearance: adding "a", "b", "a" yields 0, 1,
// 0. Take moves the list out but leaves the index filled, so it has to be the last call.
class UniqueStringBank {
 public:
  int32_t AddString(std::string_view text) {
    auto [it, added] = index_.try_emplace(std::string(text), static_cast<int32_t>(list_.size()));
    if (added) list_.emplace_back(text);
    return it->second;
  }
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::unordered_map<std::string, int32_t> index_;
  std::vector<std::string> list_;
};

DigestMove ToDigestMove(const ChangeList::MoveInformation& m) {
  return DigestMove{m.Branch.value_or(""), m.File.value_or(""), m.UID, m.Revision};
}

// Empty text comes back as an absent field, because ToDigestMove writes both the same way.
ChangeList::MoveInformation FromDigestMove(const DigestMove& m) {
  ChangeList::MoveInformation info;
  if (!m.Branch.empty()) info.Branch = m.Branch;
  if (!m.File.empty()) info.File = m.File;
  info.UID = m.UID;
  info.Revision = m.Revision;
  return info;
}

Status Inconsistent(const std::string& why) {
  return Status(ResultCode::InvalidParameters, "The digest is inconsistent: " + why + ".");
}

}  // namespace

// Holds the changelists lock for the whole walk and copies what it needs, so the image can be
// encoded after the lock is released.
DigestImage BuildDigestImage(const RepositoryLink& link) {
  MutexLock lock(link.ChangeListsLock());
  UniqueStringBank bank;
  std::unordered_set<const WorkspaceDirectory*> placed;
  // Ordered by depth, so the levels come out with parents ahead of children. ResolveDigestImage
  // depends on this, as it refuses a parent key it has not met yet.
  std::map<uint16_t, std::vector<const WorkspaceDirectory*>> by_depth;
  DigestImage image;
  image.ChangeLists.reserve(link.ChangeListsById().size());

  for (const auto& [id, cl] : link.ChangeListsById()) {
    DigestChangeList& out = image.ChangeLists.emplace_back();
    out.Id = cl->Id;
    out.R = bank.AddString(cl->R.view());
    out.B = bank.AddString(cl->B.view());
    out.U = bank.AddString(cl->U.view());
    out.W = bank.AddString(cl->W.view());
    out.T = cl->T;
    // An absent description is written as empty text and is read back as empty, not as absent.
    out.D = cl->D.value_or("");
    if (!cl->O) continue;
    out.Operations.reserve(cl->O->size());
    for (const ChangeList::Operation& op : *cl->O) {
      const WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
      // Each folder is placed by the first changelist (in id order) that reaches it, which is
      // the first entry of its folder history whenever that history was kept.
      for (const WorkspaceDirectory* d = file ? file->Directory() : nullptr;
           d && d->GetRepositoryLink() == &link && placed.insert(d).second; d = d->Parent()) {
        // Stopping the climb at a folder already placed loses nothing, since its parents within
        // the link were placed during the same earlier climb.
        by_depth[d->LinkDepth()].push_back(d);
      }
      DigestOperation& o = out.Operations.emplace_back();
      o.R = op.R;
      const uint8_t verb = VerbCode(op.Op);
      o.Verb = op.R > 1 ? verb : uint8_t{kDigestVerbAdd};
      // An operation names its file in one of three ways. Written in full: the link has no file
      // for the RUID, or a first revision has a verb other than add, which the line above has just
      // replaced by add. By folder key and name: an add at revision 1. By RUID alone: for example,
      // an edit at revision 5 of a known file.
      if (!file || (op.R <= 1 && verb != kDigestVerbAdd)) {
        o.Form = 0;
        o.F = op.F.value_or("");
      } else if (o.R == 1) {
        // A renamed file's current name no longer gives its RUID: name it in full then.
        const WorkspaceDirectory* dir = file->Directory();
        // The folder must belong to this link, because only such folders are placed in the levels
        // and a key that reading cannot find makes it refuse the digest.
        if (dir && dir->GetRepositoryLink() == &link &&
            Utils::GenerateUID(file->RepositoryFileName()) == op.RUID) {
          o.Form = 1;
          o.DirectoryKey = dir->RUID();
          o.Name = file->FileName();
        } else {
          o.Form = 0;
          o.F = op.F.value_or(file->RepositoryFileName());
        }
      } else {
        o.Form = 1;
        o.RUID = op.RUID;
      }
      o.FS = op.FS;
      // A delete is stored without its MD5. For other verbs the 128-bit value is cut into two
      // 64-bit halves, which ResolveDigestImage joins again.
      if (o.EffectiveVerb() != kDigestVerbDelete) {
        o.MD5High = static_cast<uint64_t>(op.MD5 >> 64);
        o.MD5Low = static_cast<uint64_t>(op.MD5);
      }
      if (op.MS) {
        o.MoveFlags |= DigestOperation::kHasMoveSource;
        o.MS = ToDigestMove(*op.MS);
      }
      if (op.MD) {
        o.MoveFlags |= DigestOperation::kHasMoveDestination;
        o.MD = ToDigestMove(*op.MD);
      }
    }
  }

  for (const auto& [depth, directories] : by_depth) {
    std::vector<DigestGroup>& level = image.Levels.emplace_back();
    std::unordered_map<uint64_t, size_t> group_of;
    for (const WorkspaceDirectory* d : directories) {
      // Key 0 needs no entry, since ResolveDigestImage starts out knowing it as the empty name.
      if (d->RUID() == 0) continue;
      const uint64_t parent = d->Parent() ? d->Parent()->RUID() : 0;
      // Siblings share one group, in order of appearance: a/x, b/y, a/z become a with x and z,
      // then b with y. The map holds positions rather than references, because the level may move
      // in memory as it grows.
      auto [it, added] = group_of.try_emplace(parent, level.size());
      if (added) level.push_back(DigestGroup{parent, {}});
      level[it->second].Children.push_back(bank.AddString(d->SegmentName()));
    }
  }
  image.Strings = bank.Take();
  return image;
}

Status SaveDigestBin(const std::string& path, const RepositoryLink& link,
                     const LogManager::AotLog* logger) {
  const auto started = std::chrono::steady_clock::now();
  const DigestImage image = BuildDigestImage(link);
  std::string bytes = EncodeDigest(image);
  // The first eight bytes are written last. Until the body has been written and flushed they are
  // zero on disk, so an interrupted save does not leave the real head in front of a partial body.
  // EncodeDigest must therefore return at least eight bytes.
  const std::string length = bytes.substr(0, 8);
  bytes.replace(0, 8, 8, '\0');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Status(ResultCode::Failed, "Cannot write '" + path + "'.");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  out.seekp(0);
  out.write(length.data(), 8);
  out.close();
  // A stream keeps its failed state, so this one check after close covers the writes, the flush
  // and the seek.
  if (!out) return Status(ResultCode::Failed, "Cannot write '" + path + "'.");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  DiagLogExtensions::DiagInfo(logger,
                              DiagTextId::Workspace_Log_SavedDigestContainingChangeListsInSeconds,
                              {static_cast<int64_t>(image.ChangeLists.size()), seconds});
  return Status::Ok();
}

// A missing file and an inconsistent digest both give InvalidParameters and differ only in their
// text; a read that breaks off gives Failed.
Result<ResolvedDigest> ReadDigestBin(const std::string& path, const RepositoryLink& link) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status(ResultCode::InvalidParameters, "No digest.");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Status(ResultCode::Failed, "Cannot read '" + path + "'.");
  return ResolveDigestBytes(bytes, link);
}

Result<ResolvedDigest> ResolveDigestBytes(std::string_view bytes, const RepositoryLink& link) {
  VSCM_ASSIGN_OR_RETURN(DigestImage image, DecodeDigest(bytes));
  return ResolveDigestImage(image, link);
}

// Works in three passes: folder keys to names, then the RUIDs of files the digest names, then the
// changelists. The first inconsistency returns an error and drops everything resolved so far.
Result<ResolvedDigest> ResolveDigestImage(const DigestImage& image, const RepositoryLink& link) {
  struct Key {
    std::string name;  // repository name of the directory
    bool nested;       // the directory belongs to a sub-link
  };
  std::unordered_map<uint64_t, Key> keys{{0, Key{"", false}}};
  // Names below a sub-link start again from the empty name. Folders under it inherit the nested
  // mark, so they can serve as parents but are not returned in Directories.
  for (const RepositoryLink* sub : link.SubRepositoryLinks()) {
    keys[Utils::GenerateUID(sub->WorkspacePath())] = Key{"", true};
  }
  auto string_at = [&](int32_t index) -> const std::string* {
    if (index < 0 || static_cast<size_t>(index) >= image.Strings.size()) return nullptr;
    return &image.Strings[static_cast<size_t>(index)];
  };

  ResolvedDigest resolved;
  for (const auto& level : image.Levels) {
    for (const DigestGroup& group : level) {
      auto parent = keys.find(group.ParentKey);
      if (parent == keys.end()) return Inconsistent("a parent key names no known directory");
      // Copied because the insertions below may rehash the map and invalidate the iterator.
      const Key parent_key = parent->second;
      for (int32_t index : group.Children) {
        const std::string* name = string_at(index);
        if (!name) return Inconsistent("a string index is out of range");
        // Under key 0, "src" becomes "/src", and "lib" below that becomes "/src/lib". The key is
        // the UID of this joined name.
        const std::string repository_name = parent_key.name + "/" + *name;
        if (!Utils::IsSafeRootedPath(repository_name))
          return Inconsistent("a folder name is unsafe");
        const uint64_t key = Utils::GenerateUID(repository_name);
        keys[key] = Key{repository_name, parent_key.nested};
        if (!parent_key.nested) {
          resolved.Directories.push_back({group.ParentKey, key, *name});
        }
      }
    }
  }

  // The files the digest itself names, so that an operation by RUID can be checked. A sorted
  // list: a hash set of this many nodes costs more than the whole decode.
  std::vector<uint64_t> named_in_order;
  for (const DigestChangeList& in : image.ChangeLists) {
    for (const DigestOperation& o : in.Operations) {
      if (o.Form == 0) {
        named_in_order.push_back(Utils::GenerateUID(o.F));
      } else if (o.NamesDirectory()) {
        auto dir = keys.find(o.DirectoryKey);
        if (dir == keys.end()) return Inconsistent("a file names no known directory");
        named_in_order.push_back(Utils::GenerateUID(dir->second.name + "/" + o.Name));
      }
    }
  }
  // The sorted copy serves the lookup, while the unsorted list keeps walk order so the next pass
  // can take each RUID without hashing again. Both passes must therefore visit the same operations
  // and test the same conditions.
  std::vector<uint64_t> named = named_in_order;
  std::sort(named.begin(), named.end());
  size_t next_named = 0;
  // The list is complete before the changelists are built, so an operation may refer to a file
  // that only a later changelist names.
  auto known = [&](uint64_t ruid) {
    return std::binary_search(named.begin(), named.end(), ruid) ||
           link.GetWorkspaceFileByRUID(ruid) != nullptr;
  };
  resolved.ChangeLists.reserve(image.ChangeLists.size());
  for (const DigestChangeList& in : image.ChangeLists) {
    const std::string *r = string_at(in.R), *b = string_at(in.B), *u = string_at(in.U),
                      *w = string_at(in.W);
    if (!r || !b || !u || !w) return Inconsistent("a string index is out of range");
    auto cl = std::make_unique<ChangeList>();
    cl->Id = in.Id;
    cl->R = RepositoryStrings::Intern(*r);
    cl->B = BranchStrings::Intern(*b);
    cl->U = UserStrings::Intern(*u);
    cl->W = WorkspaceStrings::Intern(*w);
    cl->T = in.T;
    cl->D = in.D;
    cl->O->reserve(in.Operations.size());
    for (const DigestOperation& o : in.Operations) {
      ChangeList::Operation op;
      op.Op = VerbOfCode(o.EffectiveVerb());
      op.R = o.R;
      if (o.Form == 0) {
        // Judged where the operation is applied, exactly as one read from a batch.
        if (!o.F.empty()) op.F = o.F;
        // Taken even when the name is empty, because the earlier pass stored an entry for that
        // case too; skipping it would shift the RUIDs that follow.
        op.RUID = named_in_order[next_named++];
      } else if (o.NamesDirectory()) {
        // The lookup needs no check here, since the earlier pass already returned an error for an
        // unknown folder key.
        std::string name = keys.find(o.DirectoryKey)->second.name + "/" + o.Name;
        if (!Utils::IsSafeRootedPath(name)) return Inconsistent("a file name is unsafe");
        op.RUID = named_in_order[next_named++];
        op.F = std::move(name);
      } else {
        // Such an operation carries no name, so op.F stays unset and the RUID is the only way to
        // its file.
        if (!known(o.RUID)) {
          return Inconsistent("an operation names an unknown file");
        }
        op.RUID = o.RUID;
      }
      op.FS = o.FS;
      op.MD5 = (UInt128{o.MD5High} << 64) | UInt128{o.MD5Low};
      // The flag decides, not the content, so a move whose fields are all empty still comes back
      // as present.
      if (o.MoveFlags & DigestOperation::kHasMoveSource) op.MS = FromDigestMove(o.MS);
      if (o.MoveFlags & DigestOperation::kHasMoveDestination) op.MD = FromDigestMove(o.MD);
      cl->O->push_back(std::move(op));
    }
    resolved.ChangeLists.push_back(std::move(cl));
  }
  return resolved;
}

}  // namespace vscm
