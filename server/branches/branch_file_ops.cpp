// Pending file operations of a branch and the branch's request table.
#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <unordered_set>

#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_utils.h"
#include "foundation/json/json_text.h"
#include "foundation/values/date_time.h"
#include "protocol/records/request_type.h"
#include "server/branches/branch.h"
#include "server/branches/internal/hash_room.h"

namespace vscm {

namespace {

// A pending operation is owned by a user in one workspace. The same user working from two
// workspaces counts as two owners in the checks that call this.
bool SameUserAndWorkspace(const FileOperation& a, const FileOperation& b) {
  return a.U == b.U && a.W == b.W;
}

// Builds an answer that carries nothing but its code, so R must be constructible from a ResultCode
// alone.
template <class R>
std::shared_ptr<R> Answer(ResultCode code) {
  return std::make_shared<R>(code);
}

}  // namespace

// The span looks straight into the list held by ops_by_file_ and is good only until that list
// changes. PerformFileOperation therefore gathers ids first and removes operations after its
// loops. A file with nothing pending gives an empty span.
std::span<const uint64_t> Branch::PendingIdsOfFile(uint64_t uid) const {
  auto it = ops_by_file_.find(uid);
  if (it == ops_by_file_.end()) return {};
  return {it->second.data(), it->second.size()};
}

// Users are found by the hash of their name, which serves as their id. Null means the name is not
// in the current database, and the request handlers here turn that into InvalidUser. Do not keep
// the pointer beyond the request: OnUpdateUserDatabaseRequest replaces users_ as a whole.
const User* Branch::FindActingUser(const std::string& user_name) const {
  return users_.FindUserById(VorlenStringExtension::VorlenHashCode(user_name));
}

// Clients send this stamp back, and the refresh request leaves out the pending operations when it
// is still equal. A change to the pending operations that is not followed by a new stamp would
// stay unseen by them.
void Branch::StampFileOps() {
  file_ops_time_stamp_ = static_cast<uint64_t>(DateTime::UtcNow().ticks);
}

// Enters the operation in both indexes, which must agree: ops_by_file_ holds the ids of each file
// and ops_by_id_ owns the operations. Stamping and saving are left to the caller.
void Branch::RecordFileOperation(FileOperation op) {
  const uint64_t id = op.SID;
  // This has to come before the moves below, which may leave op without its contents.
  ops_by_file_[op.RUID].push_back(id);
  // Ids rise, so a new operation goes at the end.
  if (ops_by_id_.empty() || ops_by_id_.rbegin()->first < id) {
    // The hint spares the search through the tree: with 5 and 7 stored, 9 goes straight behind 7.
    ops_by_id_.emplace_hint(ops_by_id_.end(), id, std::move(op));
  } else {
    // An id that is not above the last one, such as 6 after 7, goes to its sorted place; an id
    // already stored has its operation overwritten.
    ops_by_id_.insert_or_assign(id, std::move(op));
  }
}

// Takes one operation out of both indexes. An unknown id is ignored, so callers may pass ids that
// came from a client or were removed a moment ago. It neither stamps nor saves; callers do that
// once after their whole batch.
void Branch::RemoveFileOperationById(uint64_t id) {
  auto it = ops_by_id_.find(id);
  if (it == ops_by_id_.end()) return;
  // The file's list is cleaned first because its key, the RUID, is read from the operation that is
  // erased afterwards.
  if (auto list = ops_by_file_.find(it->second.RUID); list != ops_by_file_.end()) {
    auto& ids = list->second;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    // A list that runs empty is dropped, so the size of ops_by_file_ counts only files that have
    // something pending. The shrink test below relies on that count.
    if (ids.empty()) ops_by_file_.erase(list);
  }
  ops_by_id_.erase(it);
  // A table never gives back the room it grew to: once a large submission has taken most of
  // the pending files away, it is made to fit what is left.
  if (ops_by_file_.bucket_count() > kShrinkFileIndexAbove &&
      ops_by_file_.size() * 8 < ops_by_file_.bucket_count()) {
    // Reached when fewer than one bucket in eight is used: at 8000 buckets, 999 files shrink the
    // table (7992 < 8000) and 1000 files do not, provided 8000 is above the threshold. The
    // threshold keeps small tables from being rebuilt again and again.
    ops_by_file_.rehash(0);
  }
}

// Used when a user disappears from the database. It goes by user name alone, so operations from
// all of that user's workspaces are removed, and the file transfer contracts with them.
void Branch::RemoveAllFileOperationsFromUser(const std::string& user_name) {
  // The ids are collected first, since RemoveFileOperationById erases from the very map this loop
  // walks.
  std::vector<uint64_t> ids;
  for (const auto& [id, op] : ops_by_id_) {
    if (op.U == user_name) ids.push_back(id);
  }
  for (uint64_t id : ids) RemoveFileOperationById(id);
  RemoveAllFTContractsFromUser(user_name);
  StampFileOps();
  SaveFileOps();
}

// Decides whether one requested operation is kept, without changing the branch. True means keep
// it; false with a new entry in `errors` makes the whole request fail; false without one means the
// operation is a repeat to be dropped quietly. `earlier` holds the operations already kept from
// the same request for the same file, which are not in the pending indexes yet.
bool Branch::ValidateFileOperation(const User& user, const FileOperation& op,
                                   const std::vector<const FileOperation*>& earlier,
                                   std::vector<FileOperationError>& errors) {
  // Returns false so that a check can record its error and leave in one statement.
  const auto fail = [&](ResultCode code) {
    errors.emplace_back(op.F, code);
    return false;
  };
  // The file acted on is the one whose path is checked: a UID that is not the path's is refused.
  static const std::string kNoPath;
  // A missing path is checked like an empty one. Both choices are named strings, so the reference
  // binds without copying.
  const std::string& path = op.F ? *op.F : kNoPath;
  if (!Utils::IsSafeRootedPath(path) || op.RUID != Utils::GenerateUID(path)) {
    return fail(ResultCode::InvalidFileOperation);
  }
  // 1. The UID was just checked to be the path's.
  if (!ValidateUserRightsToFileOperation(user, op, op.RUID, errors)) return false;
  const FileEntry* entry = FindFileEntry(op.RUID);
  std::vector<const FileOperation*> pending;
  // These pointers lead into ops_by_id_ and stay good because nothing is recorded or removed until
  // the whole request has been validated.
  for (uint64_t id : PendingIdsOfFile(op.RUID)) pending.push_back(&ops_by_id_.at(id));
  // Only what an earlier operation records counts: each revert or unlock removes one pending
  // operation, so a second one for the same file in one request is still wanted.
  for (const FileOperation* e : earlier) {
    if (e->Op != "revert" && e->Op != "unlock") pending.push_back(e);
  }
  // A missing kind matches none of the branches below and ends as InvalidFileOperation.
  const std::string kind = op.Op.value_or("");
  // 2. An operation the same user already has pending from the same workspace is dropped.
  bool re_move = false;
  for (const FileOperation* p : pending) {
    if (p->Op != op.Op || !SameUserAndWorkspace(*p, op)) continue;
    // A delete with another move destination is a change of mind, not a repeat. With a pending
    // move of a to b, a request to move a to c sets re_move and goes on; PerformFileOperation then
    // replaces the old delete. The loop continues because a further pending delete may still be an
    // exact repeat.
    if (kind == "delete" && p->MD && op.MD && p->MD->UID != op.MD->UID) {
      re_move = true;
      continue;
    }
    // No error is added, so the caller drops this operation and the rest of the request can still
    // succeed.
    return false;
  }
  // 3.
  const auto head_is_delete = [](const FileEntry* e) {
    // False for an unknown file and for one without operations, so callers must test for a missing
    // entry where that matters.
    return e != nullptr && e->LastOperation() != nullptr && e->LastOperation()->Op == "delete";
  };
  if (kind == "add") {
    // A path whose last operation is a delete may be added again; only a file still present at
    // head stands in the way.
    if (entry != nullptr && !head_is_delete(entry))
      return fail(ResultCode::FileAlreadyPresentAtHead);
    if (op.MS) {
      const FileEntry* source = FindFileEntry(op.MS->UID);
      // The add half of a move needs a source that still exists at head.
      if (source == nullptr || source->IsDeletedAtHead())
        return fail(ResultCode::InvalidMoveSource);
    }
    return true;
  }
  if (kind == "delete") {
    if (entry == nullptr) return fail(ResultCode::FileDoesNotExist);
    // When only the destination of a pending move changes, re_move lets the delete past this
    // check.
    if (head_is_delete(entry) && !re_move) return fail(ResultCode::FileAlreadyDeletedAtHead);
    if (op.MD) {
      const FileEntry* destination = FindFileEntry(op.MD->UID);
      // The destination must be free: either unknown to the branch or deleted at head. This
      // mirrors the check an add makes on its own path.
      if (destination != nullptr && !head_is_delete(destination)) {
        return fail(ResultCode::InvalidMoveDestination);
      }
    }
    return true;
  }
  if (kind == "edit") {
    if (entry == nullptr) return fail(ResultCode::FileDoesNotExist);
    if (entry->IsDeletedAtHead()) return fail(ResultCode::FileAlreadyDeletedAtHead);
    return true;
  }
  if (kind == "lock") {
    // The user's own lock from this workspace was already dropped as a repeat in step 2, so a lock
    // found here belongs to someone else or to another workspace of the same user. Both are
    // refused with the same code.
    for (const FileOperation* p : pending) {
      if (p->Op == "lock") return fail(ResultCode::FileLockedByOtherUser);
    }
    return true;
  }
  if (kind == "unlock") {
    // Only a lock held by another owner refuses the unlock. With no lock pending it passes, and
    // PerformFileOperation then finds nothing to remove.
    for (const FileOperation* p : pending) {
      if (p->Op == "lock" && !SameUserAndWorkspace(*p, op)) {
        return fail(ResultCode::FileLockedByOtherUser);
      }
    }
    return true;
  }
  if (kind == "revert") {
    // Any kind of pending operation of this user and workspace will do, including one kept earlier
    // in the same request: an edit followed by a revert of the same file passes.
    for (const FileOperation* p : pending) {
      if (SameUserAndWorkspace(*p, op)) return true;
    }
    return fail(ResultCode::InvalidFileOperation);
  }
  return fail(ResultCode::InvalidFileOperation);
}

// Carries out an operation that ValidateFileOperation has accepted. It gives the operation its id,
// removes the pending ones it replaces and appends their ids to `removed`. True means the
// operation itself is now pending and belongs in the answer's list of additions; unlock and revert
// only take away, so they return false.
bool Branch::PerformFileOperation(FileOperation& op, std::vector<uint64_t>& removed) {
  // 1.
  op.SID = static_cast<uint64_t>(services_.NextFileOpId());
  // Stays at least one above every id handed out here: an id of 41 raises 40 to 42 but leaves 50
  // as it is.
  next_operation_id_ = std::max(next_operation_id_, op.SID + 1);
  // 2.
  const std::string kind = op.Op.value_or("");
  // Filled while the id lists are being read and worked off afterwards, because each removal
  // changes those lists.
  std::vector<uint64_t> replaced;
  // Ids are appended to a file's list as operations are recorded, so the first match is the one
  // recorded earliest.
  const auto first_of = [&](uint64_t uid, auto&& matches) -> std::optional<uint64_t> {
    for (uint64_t id : PendingIdsOfFile(uid)) {
      if (matches(ops_by_id_.at(id))) return id;
    }
    return std::nullopt;
  };
  if (kind == "delete") {
    // Deletes of the same owner that got this far point to a different destination. If 5 is the
    // delete of a moving to b and 6 the add of b, a new delete of a moving to c replaces both 5
    // and 6.
    for (uint64_t id : PendingIdsOfFile(op.RUID)) {
      const FileOperation& p = ops_by_id_.at(id);
      if (p.Op != "delete" || !SameUserAndWorkspace(p, op)) continue;
      replaced.push_back(id);
      // The other half of the earlier move goes with it.
      if (p.MD) {
        auto half = first_of(p.MD->UID, [&](const FileOperation& q) {
          return q.Op == "add" && SameUserAndWorkspace(q, op);
        });
        if (half) replaced.push_back(*half);
      }
    }
  } else if (kind == "edit") {
    auto id = first_of(op.RUID, [&](const FileOperation& q) {
      return q.Op == "edit" && SameUserAndWorkspace(q, op);
    });
    if (id) replaced.push_back(*id);
  } else if (kind == "unlock") {
    // Comparing the user is enough here, since validation refused the unlock if a lock from
    // another workspace was pending.
    auto id =
        first_of(op.RUID, [&](const FileOperation& q) { return q.Op == "lock" && q.U == op.U; });
    if (id) replaced.push_back(*id);
  } else if (kind == "revert") {
    // One revert takes off one operation, the earliest. A user with a lock and an edit pending on
    // the file needs two reverts to clear both.
    auto id =
        first_of(op.RUID, [&](const FileOperation& q) { return SameUserAndWorkspace(q, op); });
    if (id) replaced.push_back(*id);
  }
  // 3.
  for (uint64_t id : replaced) {
    // An id can be gathered twice, for instance when two deletes lead to the same add. The second
    // time it is gone already, so `removed` names it once.
    if (!ops_by_id_.contains(id)) continue;
    RemoveFileOperationById(id);
    removed.push_back(id);
  }
  // 4.
  if (kind == "unlock" || kind == "revert") return false;
  // Passes a copy, because the caller still needs op, with its new id, for the answer.
  RecordFileOperation(op);
  return true;
}

// Works in two passes: every operation is validated against the unchanged pending state, and only
// when none has failed are they performed. A refused request therefore leaves the pending
// operations as they were.
std::shared_ptr<FileOpResult> Branch::OnFileOpRequest(const std::string& user_name,
                                                      const FileOpRequest& request) {
  // 1.
  const User* user = FindActingUser(user_name);
  if (user == nullptr) return Answer<FileOpResult>(ResultCode::InvalidUser);
  auto result = Answer<FileOpResult>(ResultCode::Ok);
  // Both lists are created at once, so even a request with nothing in it is answered with empty
  // lists rather than missing ones.
  result->FileOpsToAdd.emplace();
  result->FileOpIDsToRemove.emplace();
  if (!request.FileOperations || request.FileOperations->empty()) return result;
  records_worked_ += request.FileOperations->size();
  // 2.
  std::vector<FileOperationError> errors;
  std::vector<FileOperation> kept;
  kept.reserve(request.FileOperations->size());
  // The operations kept so far by file, so that each one meets only those of its own file: the
  // last one kept of each file, and before each kept one the previous one of the same file.
  constexpr size_t kNone = static_cast<size_t>(-1);
  // Together with previous_kept_of_file this forms a chain per file. With a, b, a kept as 0, 1, 2,
  // the map gives 2 for a, and the vector holds kNone, kNone, 0, so the walk for a visits 2 and
  // then 0. Large requests thus avoid comparing every pair of operations.
  boost::unordered_flat_map<uint64_t, size_t> last_kept_of_file;
  last_kept_of_file.reserve(request.FileOperations->size());
  std::vector<size_t> previous_kept_of_file;
  previous_kept_of_file.reserve(request.FileOperations->size());
  std::vector<const FileOperation*> earlier;
  for (const FileOperation& asked : *request.FileOperations) {
    // Made in its place in the list, and taken back out when it is not kept.
    FileOperation& op = kept.emplace_back(asked);
    // Owner, repository and branch are set here whatever the client sent. The workspace stays the
    // client's, and the id is 0 until PerformFileOperation assigns one.
    op.U = user->Name;
    op.Repo = repository_name_;
    op.B = name_;
    op.SID = 0;
    earlier.clear();
    const auto last = last_kept_of_file.find(op.RUID);
    for (size_t i = last == last_kept_of_file.end() ? kNone : last->second; i != kNone;
         i = previous_kept_of_file[i]) {
      earlier.push_back(&kept[i]);
    }
    // The chain runs from newest to oldest; this puts the operations back in the order of the
    // request.
    std::reverse(earlier.begin(), earlier.end());
    if (!ValidateFileOperation(*user, op, earlier, errors)) {
      // Covers refused operations and quiet repeats alike. The loop goes on, so the client learns
      // of every failing operation at once.
      kept.pop_back();
      continue;
    }
    // Only kept operations get an entry, which keeps this vector's indexes equal to those of
    // `kept`. It must be read from `last` before the next line overwrites the map's value.
    previous_kept_of_file.push_back(last == last_kept_of_file.end() ? kNone : last->second);
    last_kept_of_file.insert_or_assign(op.RUID, kept.size() - 1);
  }
  const auto refuse = [&] {
    auto failed = Answer<FileOpResult>(ResultCode::Failed);
    failed->Errors = std::move(errors);
    return failed;
  };
  // 3.
  if (!errors.empty()) return refuse();
  // 4. Each half of a move needs its other half in the same request.
  const bool moves =
      std::any_of(kept.begin(), kept.end(), [](const FileOperation& op) { return op.MS || op.MD; });
  if (moves) {
    // Only kept operations count as partners. A move sent twice has both halves dropped as repeats
    // and raises no error, but a kept half whose partner was dropped is refused.
    std::unordered_set<uint64_t> kept_adds, kept_deletes;
    for (const FileOperation& op : kept) {
      if (op.Op == "add") kept_adds.insert(op.RUID);
      if (op.Op == "delete") kept_deletes.insert(op.RUID);
    }
    for (const FileOperation& op : kept) {
      const bool missing = (op.Op == "delete" && op.MD && !kept_adds.contains(op.MD->UID)) ||
                           (op.Op == "add" && op.MS && !kept_deletes.contains(op.MS->UID));
      if (missing) errors.emplace_back(op.F, ResultCode::MissingMatchingMoveOp);
    }
    if (!errors.empty()) return refuse();
  }
  // 5.
  const size_t performed = kept.size();
  MakeRoomFor(ops_by_file_, performed);
  // The operations recorded go back as they are: `kept` becomes the answer's list.
  size_t recorded = 0;
  for (FileOperation& op : kept) {
    if (!PerformFileOperation(op, *result->FileOpIDsToRemove)) continue;
    // Closes the gaps in place and keeps the order: from edit, revert, edit the third moves to
    // index 1 and two remain. The test avoids moving an element onto itself before the first gap.
    if (&kept[recorded] != &op) kept[recorded] = std::move(op);
    ++recorded;
  }
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(recorded), kept.end());
  result->FileOpsToAdd = std::move(kept);
  // 6.
  log_->Info("User '" + user_name + "' performed " + std::to_string(performed) +
             " operations. Added: " + std::to_string(result->FileOpsToAdd->size()) +
             ". Removed: " + std::to_string(result->FileOpIDsToRemove->size()) + ".");
  StampFileOps();
  SaveFileOps();
  return result;
}

// Brings a client's list up to date. The answer names every pending id but carries texts only for
// those the client did not list. With 4, 7, 9 pending and 4, 5 known, it returns ids 4, 7, 9 and
// texts for 7 and 9; the absence of 5 shows that it is gone.
std::shared_ptr<RequestFileOpsResult> Branch::OnRequestFileOpsRequest(
    const std::string& user_name, const RequestFileOpsRequest& request) {
  const User* user = FindActingUser(user_name);
  if (user == nullptr) return Answer<RequestFileOpsResult>(ResultCode::InvalidUser);
  // Pending operations name the branch's files: listing them needs read rights on the branch.
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return Answer<RequestFileOpsResult>(ResultCode::RequiresReadAccess);
  }
  std::unordered_set<uint64_t> known;
  if (request.KnownIds) known.insert(request.KnownIds->begin(), request.KnownIds->end());
  auto result = Answer<RequestFileOpsResult>(ResultCode::Ok);
  result->FileOpIDs->reserve(ops_by_id_.size());
  // The texts are made as they are asked for: most queries name the operations they know, and
  // a FileOp request then needs no text of its own beside the saved file.
  for (const auto& [id, op] : ops_by_id_) {
    result->FileOpIDs->push_back(id);
    if (!known.contains(id)) {
      // A failed conversion still adds an entry, so the texts match the unknown ids in number and
      // order.
      result->JsonFileOps->push_back(Utils::SerializeObjectToJsonString(op).value_or("null"));
    }
  }
  return result;
}

// Removes operations by id whoever owns them, which is why it asks for super user rights. Ids no
// longer pending are skipped without an error.
std::shared_ptr<VorlenResult> Branch::OnDeleteFileOpRequest(const std::string& user_name,
                                                            const DeleteFileOpRequest& request) {
  const User* user = FindActingUser(user_name);
  if (user == nullptr) return Answer<VorlenResult>(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::SuperUser)) {
    return Answer<VorlenResult>(ResultCode::RequiresSuperUserAccess);
  }
  if (request.OpIds) {
    for (uint64_t id : *request.OpIds) RemoveFileOperationById(id);
  }
  StampFileOps();
  SaveFileOps();
  return Answer<VorlenResult>(ResultCode::Ok);
}

// A light way to poll: only the stamp is returned, and a client asks for the operations themselves
// when it differs from the one it holds.
std::shared_ptr<QueryFileOpsChangedResult> Branch::OnQueryFileOpsChangedRequest(
    const std::string& user_name) {
  const User* user = FindActingUser(user_name);
  if (user == nullptr) return Answer<QueryFileOpsChangedResult>(ResultCode::InvalidUser);
  // When the branch's pending operations changed tells about the branch: it needs read rights.
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return Answer<QueryFileOpsChangedResult>(ResultCode::RequiresReadAccess);
  }
  return std::make_shared<QueryFileOpsChangedResult>(ResultCode::Ok, file_ops_time_stamp_);
}

// The server's own hand-overs come only from inside the server (never from a connection, and
// never merely because the user is called "Admin").
std::shared_ptr<VorlenResult> Branch::OnUpdateUserDatabaseRequest(
    const RequestContext& context, const UpdateUserDatabaseRequest& r) {
  if (!context.IsInternal) return Answer<VorlenResult>(ResultCode::Failed);
  auto parsed = Utils::DeserializeJson<UserDatabase>(r.UserDatabaseJson.value_or(""));
  if (!parsed.ok())
    return std::make_shared<VorlenResult>(ResultCode::Exception, parsed.status().message());
  // A text that parses without yielding an object gives an empty database, and every named former
  // user then counts as gone.
  UserDatabase next = *parsed ? std::move(**parsed) : UserDatabase();
  next.Initialize();
  // The new database must be in place before the loop, whose lookups go to users_. The old one is
  // kept in `previous` because the loop still reads its names.
  UserDatabase previous = std::move(users_);
  users_ = std::move(next);
  for (const auto& gone : previous.Users) {
    if (gone && gone->Name && users_.FindUserById(gone->Id) == nullptr) {
      RemoveAllFileOperationsFromUser(*gone->Name);
    }
  }
  return Answer<VorlenResult>(ResultCode::Ok);
}

std::shared_ptr<VorlenResult> Branch::OnUpdateFileServerDatabaseRequest(
    const RequestContext& context, const UpdateFileServerDatabaseRequest& r) {
  if (!context.IsInternal) return Answer<VorlenResult>(ResultCode::Failed);
  // Every branch gets the same text: one reading serves them all.
  auto parsed = ReadShared(services_.FileServerDatabaseParse.get(), r.FSDatabaseJson.value_or(""));
  if (!parsed.ok())
    return std::make_shared<VorlenResult>(ResultCode::Exception, parsed.status().message());
  // The fallback keeps file_servers_ from being null, which matters because
  // OnRequestPullFilesRequest reads through it without a test.
  file_servers_ = *parsed ? *std::move(parsed) : std::make_shared<const FileServerDatabase>();
  return Answer<VorlenResult>(ResultCode::Ok);
}

std::shared_ptr<VorlenResult> Branch::OnUpdateServerRulesRequest(
    const RequestContext& context, const UpdateServerRulesRequest& r) {
  if (!context.IsInternal) return Answer<VorlenResult>(ResultCode::Failed);
  // The rules are copied into an object of their own, so they do not depend on the request staying
  // alive.
  ReplaceRules(r.NewRules ? std::make_shared<const ServerRules>(*r.NewRules) : nullptr);
  return Answer<VorlenResult>(ResultCode::Ok);
}

namespace {

using BranchHandler = std::shared_ptr<const VorlenResult> (*)(Branch&, RequestContext&);

// The branch's request table. Requests without a row (attachments) answer Failed.
struct BranchRoute {
  eRequestType Type;
  // A plain function pointer, which lambdas without captures convert to. That lets the table be
  // constexpr, with the branch passed in as an argument.
  BranchHandler Handler;
};

// Each type has one row, so the order of rows does not matter. The type named in a row and the one
// given to RequestAs have to belong together when a row is added.
constexpr BranchRoute kBranchRoutes[] = {
    {eRequestType::QueryFileOpsChanged,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnQueryFileOpsChangedRequest(c.User());
     }},
    {eRequestType::FileOp,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnFileOpRequest(c.User(), RequestAs<FileOpRequest>(c));
     }},
    {eRequestType::RequestFileOps,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnRequestFileOpsRequest(c.User(), RequestAs<RequestFileOpsRequest>(c));
     }},
    {eRequestType::DeleteFileOp,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnDeleteFileOpRequest(c.User(), RequestAs<DeleteFileOpRequest>(c));
     }},
    {eRequestType::UpdateUserDatabase,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       // The update handlers take the whole context, not just the user name, because they test
       // whether the request comes from inside the server.
       return b.OnUpdateUserDatabaseRequest(c, RequestAs<UpdateUserDatabaseRequest>(c));
     }},
    {eRequestType::UpdateFileServerDatabase,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnUpdateFileServerDatabaseRequest(c, RequestAs<UpdateFileServerDatabaseRequest>(c));
     }},
    {eRequestType::UpdateServerRules,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnUpdateServerRulesRequest(c, RequestAs<UpdateServerRulesRequest>(c));
     }},
    {eRequestType::SubmitFileOperations,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnSubmitFileOperationsRequest(c, RequestAs<SubmitFileOperationsRequest>(c));
     }},
    // Attachment contracts first; any other report is a submission's.
    {eRequestType::FileTransferContractCompletion,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       const auto& report = RequestAs<FileTransferContractCompletionRequest>(c);
       if (auto done = b.CompleteChangeListAttachmentContract(c, report)) return done;
       return b.OnFileTransferContractCompletionRequest(c, report);
     }},
    {eRequestType::QuerySubmitProgress,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnQuerySubmitProgressRequest(RequestAs<QuerySubmitProgressRequest>(c));
     }},
    {eRequestType::CompleteSubmissionProcess,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnCompleteSubmissionProcessRequest(c,
                                                   RequestAs<CompleteSubmissionProcessRequest>(c));
     }},
    {eRequestType::RequestChangeLists,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnRequestChangeListsRequest(c.User(), RequestAs<RequestChangeListsRequest>(c));
     }},
    {eRequestType::RefreshWorkspaceRepositoryBranch,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnRefreshWorkspaceRepositoryBranchRequest(
           c.User(), RequestAs<RefreshWorkspaceRepositoryBranchRequest>(c));
     }},
    {eRequestType::RequestPullFiles,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       // The pull needs the context for the client's connection, whose certificate goes into the
       // transfer contract.
       return b.OnRequestPullFilesRequest(c, RequestAs<RequestPullFilesRequest>(c));
     }},
    {eRequestType::GetDirectoryInfo,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnRequestDirectoryInfoRequest(c.User(), RequestAs<GetDirectoryInfoRequest>(c));
     }},
    {eRequestType::RequestChangeListAttachments,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnRequestChangeListAttachmentsRequest(c);
     }},
    {eRequestType::QueryChangeListAttachmentsChanged,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnQueryChangeListAttachmentsChangedRequest(c);
     }},
    {eRequestType::SubmitChangeListAttachment,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnSubmitChangeListAttachmentRequest(c);
     }},
    {eRequestType::RequestPullChangeListAttachment,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnRequestPullChangeListAttachmentRequest(c);
     }},
    {eRequestType::DeleteChangeListAttachment,
     [](Branch& b, RequestContext& c) -> std::shared_ptr<const VorlenResult> {
       return b.OnDeleteChangeListAttachmentRequest(c);
     }},
};

}  // namespace

// Finds the row for the original request's type and runs its handler. The caller gets an answer
// object in each case: an unlisted type and a handler that returns null both become Failed.
std::shared_ptr<const VorlenResult> Branch::ProcessRequest(RequestContext& context) {
  const eRequestType type = context.OriginalRequest().GetRequestType();
  for (const BranchRoute& route : kBranchRoutes) {
    if (route.Type != type) continue;
    std::shared_ptr<const VorlenResult> result = route.Handler(*this, context);
    return result ? result : std::make_shared<VorlenResult>(ResultCode::Failed);
  }
  return std::make_shared<VorlenResult>(ResultCode::Failed);
}

}  // namespace vscm
