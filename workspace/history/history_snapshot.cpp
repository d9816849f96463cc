/*
 * Turns a resolved digest into a byte string and back, together with the UIDs of each file that an
 * operation names by path. VisitHistory walks the layout for both directions, and Io::kReading
 * selects the steps that only decoding needs. Encoding computes the UIDs first and then writes;
 * decoding fills the same structure and rejects input that fails or leaves bytes over.
 * HistorySnapshotIdentity separately encodes the link's names and paths.
 */
#include "workspace/history/history_snapshot.h"

#include "foundation/crypto/uid.h"
#include "protocol/model/string_interning.h"
#include "workspace/history/binary_coder.h"
#include "workspace/index/workspace_index.h"
#include "workspace/links/repository_link.h"

namespace vscm {
namespace {

// The smallest encodings of a folder, a changelist and an operation (a list element's bound).
constexpr size_t kLeastDirectory = 8 + 8 + 1;
// Id and T, one presence byte each for R, B, U and W, one for D, and the operation count: 25 bytes
// when all the texts are absent.
constexpr size_t kLeastChangeList = 8 + 8 + 4 * 1 + 1 + 4;
constexpr size_t kLeastOperation = 1 + 4 + 1 + 8 + 8 + 16 + 1;

template <class Io>
void VisitPresence(Io& io, bool& present) {
  uint8_t flag = present ? 1 : 0;
  io.Fixed(flag);
  // When writing, this gives back the value passed in; when reading, any non-zero byte counts as
  // present.
  present = flag != 0;
}

template <class Io>
void VisitOptional(Io& io, std::optional<std::string>& text) {
  bool present = text.has_value();
  VisitPresence(io, present);
  if (!present) return;
  // The optional needs a string in it before Text can read into *text.
  if constexpr (Io::kReading) text.emplace();
  io.Text(*text);
}

template <class Pool, class Io>
void VisitShared(Io& io, SharedString& shared) {
  bool present = shared.has_value();
  VisitPresence(io, present);
  if (!present) return;
  if constexpr (Io::kReading) {
    std::string text;
    io.Text(text);
    shared = Pool::Intern(text);
  } else {
    io.Text(*shared);
  }
}

// 0 for none, else 1 + the verb's place among the shared verbs.
template <class Io>
void VisitVerb(Io& io, SharedString& verb) {
  // Codes follow the order of kVerbs, so the first verb is 1 and is read back from index 0.
  // Reordering that table changes what stored codes mean.
  uint8_t code = 0;
  if constexpr (!Io::kReading) {
    for (size_t i = 0; i < OpStringConverter::kVerbs.size(); ++i) {
      if (verb == OpStringConverter::kVerbs[i]) code = static_cast<uint8_t>(i + 1);
    }
  }
  io.Fixed(code);
  if constexpr (Io::kReading) {
    // Checked before the lookup, so a code past the table fails the decode instead of indexing out
    // of range.
    if (code > OpStringConverter::kVerbs.size()) return io.Fail();
    if (code > 0) verb = OpStringConverter::Verb(OpStringConverter::kVerbs[code - 1]);
  }
}

template <class Io>
void VisitMove(Io& io, BoxedOptional<ChangeList::MoveInformation>& move) {
  bool present = move.has_value();
  VisitPresence(io, present);
  if (!present) return;
  if constexpr (Io::kReading) move.emplace();
  VisitOptional(io, move->Branch);
  VisitOptional(io, move->File);
  io.Fixed(move->UID);
  io.Fixed(move->Revision);
}

template <class Io>
void VisitOperation(Io& io, ChangeList::Operation& op, SnapshotFileUIDs& file) {
  VisitVerb(io, op.Op);
  io.Fixed(op.R);
  VisitOptional(io, op.F);
  // F has been read by this point, so the decoder takes the same branch as the encoder and the
  // UIDs need no flag of their own.
  if (op.F) {
    io.Fixed(file.WUID);
    io.Fixed(file.RUID);
    io.Fixed(file.DirectoryWUID);
  }
  io.Fixed(op.RUID);
  io.Fixed(op.FS);
  // The 128-bit hash travels as two 64-bit halves, high first; when reading, these initial values
  // are overwritten and then joined again.
  uint64_t high = static_cast<uint64_t>(op.MD5 >> 64), low = static_cast<uint64_t>(op.MD5);
  io.Fixed(high);
  io.Fixed(low);
  if constexpr (Io::kReading) op.MD5 = (UInt128{high} << 64) | UInt128{low};
  VisitMove(io, op.MS);
  VisitMove(io, op.MD);
}

template <class Io>
void VisitHistory(Io& io, HistorySnapshot& h) {
  io.List(h.Digest.Directories, kLeastDirectory, [&](ResolvedDigest::Directory& d) {
    io.Fixed(d.ParentKey);
    io.Fixed(d.Key);
    io.Text(d.Name);
  });
  if constexpr (Io::kReading) h.Files.clear();
  // Counts changelists in step with the list, so that Files[k] belongs to ChangeLists[k].
  size_t at = 0;
  io.List(h.Digest.ChangeLists, kLeastChangeList, [&](std::unique_ptr<ChangeList>& cl) {
    if constexpr (Io::kReading) {
      cl = std::make_unique<ChangeList>();
      h.Files.emplace_back();
    }
    io.Fixed(cl->Id);
    io.Fixed(cl->T);
    VisitShared<RepositoryStrings>(io, cl->R);
    VisitShared<BranchStrings>(io, cl->B);
    VisitShared<UserStrings>(io, cl->U);
    VisitShared<WorkspaceStrings>(io, cl->W);
    VisitOptional(io, cl->D);
    std::vector<SnapshotFileUIDs>& files = h.Files[at++];
    io.List(*cl->O, kLeastOperation, [&](ChangeList::Operation& op) {
      // The operation's index is its distance from the start of the vector. Reading grows files to
      // match, one entry for each operation reached.
      const size_t i = static_cast<size_t>(&op - cl->O->data());
      if constexpr (Io::kReading) files.resize(i + 1);
      VisitOperation(io, op, files[i]);
    });
  });
}

}  // namespace

// Text writes each string with its length, so "ab", "c" and "a", "bc" give different identities.
// The order of the sub-links counts too.
std::string HistorySnapshotIdentity(const RepositoryLink& link) {
  BinaryEncoder out;
  out.Text(link.Repository());
  out.Text(link.Branch());
  out.Text(link.WorkspacePath());
  for (const RepositoryLink* sub : link.SubRepositoryLinks()) out.Text(sub->WorkspacePath());
  return std::move(out.Bytes());
}

std::string EncodeHistorySnapshot(const ResolvedDigest& digest, const RepositoryLink& link) {
  HistorySnapshot h;
  // The visitor takes mutable lists for the decoder's sake; the encoder only reads them.
  auto& resolved = const_cast<ResolvedDigest&>(digest);
  // The changelists are held by unique_ptr, so the lists are moved into the snapshot rather than
  // copied, and moved back after the walk. The caller's digest is empty in between, so nothing
  // else may use it during this call.
  h.Digest.Directories = std::move(resolved.Directories);
  h.Digest.ChangeLists = std::move(resolved.ChangeLists);
  for (const auto& cl : h.Digest.ChangeLists) {
    std::vector<SnapshotFileUIDs>& files = h.Files.emplace_back(cl->O->size());
    for (size_t i = 0; i < cl->O->size(); ++i) {
      const ChangeList::Operation& op = (*cl->O)[i];
      // Skipped operations keep a default entry, which leaves files aligned with the operations by
      // index.
      if (!op.F) continue;
      // As the index names the file it makes for the operation.
      const std::string name = link.WorkspacePath() + *op.F;
      const std::vector<uint64_t> folders = WorkspaceIndex::GenerateDirectoryUIDsForPath(name);
      files[i] = SnapshotFileUIDs{Utils::GenerateUID(name),
                                  Utils::GenerateUID(link.WorkspaceNameToRepositoryName(name)),
                                  folders.empty() ? 0 : folders.back()};
    }
  }
  BinaryEncoder out;
  VisitHistory(out, h);
  resolved.Directories = std::move(h.Digest.Directories);
  resolved.ChangeLists = std::move(h.Digest.ChangeLists);
  return std::move(out.Bytes());
}

Result<HistorySnapshot> DecodeHistorySnapshot(std::string_view body) {
  HistorySnapshot h;
  BinaryDecoder<true> in(body);
  VisitHistory(in, h);
  // Bytes left after the last field are refused as well as a failed read; whatever was decoded
  // into h by then is dropped.
  if (!in.ok() || !in.AtEnd()) {
    return Status(ResultCode::InvalidParameters, "The history snapshot is damaged.");
  }
  return h;
}

}  // namespace vscm
