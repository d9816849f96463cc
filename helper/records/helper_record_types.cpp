/*
 * Builds a catalogue of the helper's records from one macro list, so that a record can be made,
 * read, changed and written by code that does not know its C++ type. Each row of the list becomes
 * a RecordTypeOf<T>, which hides T behind HelperRecordType and casts back to it once a record's
 * type has been matched by address. Member names, settability and the reading and writing rules
 * come from T's contract, and a JsonError thrown there is returned as a failed Status. The
 * catalogue is built on first use and shared by lookup, listing and registration, so callers need
 * no set-up call before them.
 */
#include "helper/records/helper_record_types.h"

#include <mutex>

#include "foundation/crypto/certificate_reference.h"
#include "foundation/json/contract_set.h"
#include "foundation/json/json_reader.h"
#include "foundation/json/json_writer.h"
#include "foundation/json/record_contract.h"
#include "helper/records/attachment_records.h"
#include "helper/records/change_list_records.h"
#include "helper/records/editor_views.h"
#include "helper/records/file_command_records.h"
#include "helper/records/load_workspace_records.h"
#include "helper/records/stash_records.h"
#include "helper/records/status_records.h"
#include "helper/records/undo_revision_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/workspace_cl.h"

namespace vscm {
namespace {

// Every record of the set under the set's name for it, with how a reader makes it:
//   P(Type, Name)           by its parameterless constructor
//   C(Type, Name)           by its constructor that takes the result code
//   V(Type, Wrapped, Name)  a view, made only from the record it wraps
//   N(Type, Name)           not at all (written only)
#define VSCM_HELPER_RECORDS(P, C, V, N)                                                         \
  P(CertificateReference, "CertificateReference")                                               \
  P(ChangeList, "ChangeList")                                                                   \
  P(ChangeList::MoveInformation, "MoveInformation")                                             \
  P(ChangeList::Operation, "WorkspaceHelperChangeListOperation")                                \
  P(FileOperation, "FileOperation")                                                             \
  P(MergeResolutionContentReference, "MergeResolutionContentReference")                         \
  P(MergeResolutionPlanItem, "MergeResolutionPlanItem")                                         \
  P(MergeResolutionPlanSnapshot, "MergeResolutionPlanSnapshot")                                 \
  P(MergeResolutionReverseCherryPickContext, "MergeResolutionReverseCherryPickContext")         \
  P(MergeResolutionSession, "MergeResolutionSession")                                           \
  P(MergeResolutionSessionItem, "MergeResolutionSessionItem")                                   \
  P(MergeResolutionSessionStats, "MergeResolutionSessionStats")                                 \
  P(RepositoryMap, "RepositoryMap")                                                             \
  P(RepositoryMap::Entry, "WorkspaceHelperRepositoryMapEntry")                                  \
  P(StashChangeList, "StashChangeList")                                                         \
  P(StashChangeList::Operation, "WorkspaceHelperStashOperation")                                \
  P(UndoRevisionEntry, "WorkspaceHelperUndoRevisionEntry")                                      \
  P(WorkspaceCL, "WorkspaceCL")                                                                 \
  P(CleanWorkspaceParams, "CleanWorkspaceParams")                                               \
  P(CreateChangelistParams, "CreateChangelistParams")                                           \
  P(DeleteChangeListAttachmentParams, "DeleteChangeListAttachmentParams")                       \
  P(DeleteChangelistParams, "DeleteChangelistParams")                                           \
  P(DeleteStashAttachmentParams, "DeleteStashAttachmentParams")                                 \
  P(DeleteStashParams, "DeleteStashParams")                                                     \
  P(DeleteWorkspaceChangeListAttachmentParams, "DeleteWorkspaceChangeListAttachmentParams")     \
  P(DownloadChangeListAttachmentParams, "DownloadChangeListAttachmentParams")                   \
  P(DownloadStashAttachmentParams, "DownloadStashAttachmentParams")                             \
  P(DownloadWorkspaceChangeListAttachmentParams, "DownloadWorkspaceChangeListAttachmentParams") \
  P(EditChangelistParams, "EditChangelistParams")                                               \
  P(EditStashParams, "EditStashParams")                                                         \
  P(EditWorkspaceParams, "EditWorkspaceParams")                                                 \
  P(GetAvailableWorkspacesParams, "GetAvailableWorkspacesParams")                               \
  C(GetAvailableWorkspacesResult, "GetAvailableWorkspacesResult")                               \
  P(GetAvailableWorkspacesResult::WorkspaceDesc, "AvailableWorkspaceDesc")                      \
  P(GetHistoryParams, "GetHistoryParams")                                                       \
  C(GetHistoryResult, "GetHistoryResult")                                                       \
  P(GetHistoryResult::FileHistory, "FileHistory")                                               \
  P(GetHistoryResult::HistoryEntry, "HistoryEntry")                                             \
  P(ListChangeListAttachmentsParams, "ListChangeListAttachmentsParams")                         \
  P(ListChangelistsParams, "ListChangelistsParams")                                             \
  P(ListChangelistsResult, "ListChangelistsResult")                                             \
  P(ListOpsParams, "ListOpsParams")                                                             \
  P(ListOpsResult, "ListOpsResult")                                                             \
  P(ListStashAttachmentsParams, "ListStashAttachmentsParams")                                   \
  P(ListStashesParams, "ListStashesParams")                                                     \
  P(ListStashesResult, "ListStashesResult")                                                     \
  P(ListWorkspaceChangeListAttachmentsParams, "ListWorkspaceChangeListAttachmentsParams")       \
  P(LoadWorkspaceRequest, "LoadWorkspaceRequest")                                               \
  N(LoadWorkspaceResult, "LoadWorkspaceResult")                                                 \
  P(LoadWorkspaceResult::RepositoryLinkDesc, "RepositoryLinkDesc")                              \
  P(LoadWorkspaceResult::WorkspaceDesc, "LoadedWorkspaceDesc")                                  \
  P(MarkForAddParams, "MarkForAddParams")                                                       \
  P(MarkForAddResult, "MarkForAddResult")                                                       \
  P(MarkForDeleteParams, "MarkForDeleteParams")                                                 \
  P(MarkForDeleteResult, "MarkForDeleteResult")                                                 \
  P(MarkForEditParams, "MarkForEditParams")                                                     \
  P(MarkForEditResult, "MarkForEditResult")                                                     \
  P(MoveParams, "MoveParams")                                                                   \
  P(MoveToChangelistParams, "MoveToChangelistParams")                                           \
  P(WorkspaceHelperParameters, "Parameters")                                                    \
  P(ReconcileStatusParams, "ReconcileStatusParams")                                             \
  P(ReconcileStatusResult, "ReconcileStatusResult")                                             \
  P(ReconcileStatusResult::FileStatus, "FileStatus")                                            \
  P(RefreshWorkspaceParams, "RefreshWorkspaceParams")                                           \
  P(RervertResult, "RervertResult")                                                             \
  P(RetrieveStashParams, "RetrieveStashParams")                                                 \
  P(RevertParams, "RevertParams")                                                               \
  P(SaveParams, "SaveParams")                                                                   \
  P(SaveResult, "SaveResult")                                                                   \
  P(ShowChangelistParams, "ShowChangelistParams")                                               \
  P(ShowChangelistResult, "ShowChangelistResult")                                               \
  P(ShowRevisionParams, "ShowRevisionParams")                                                   \
  P(ShowRevisionResult, "ShowRevisionResult")                                                   \
  P(StashChangelistParams, "StashChangelistParams")                                             \
  P(SubmitWorkspaceCLParams, "SubmitWorkspaceCLParams")                                         \
  P(SubmitWorkspaceFilesParams, "SubmitWorkspaceFilesParams")                                   \
  P(SyncToRevisionParams, "SyncToRevisionParams")                                               \
  V(UEFileOperation, FileOperation, "UEFileOperation")                                          \
  P(UERepositoryFileOperations, "UERepositoryFileOperations")                                   \
  V(UEWorkspaceCL, WorkspaceCL, "UEWorkspaceCL")                                                \
  P(UndoRevisionParams, "UndoRevisionParams")                                                   \
  P(UndoRevisionResult, "UndoRevisionResult")                                                   \
  P(UpdateChangelistsStatusParams, "UpdateChangelistsStatusParams")                             \
  P(UpdateChangelistsStatusResult, "UpdateChangelistsStatusResult")                             \
  P(UpdateStatusParams, "UpdateStatusParams")                                                   \
  C(UpdateStatusResult, "UpdateStatusResult")                                                   \
  P(UploadChangeListAttachmentParams, "UploadChangeListAttachmentParams")                       \
  P(UploadStashAttachmentParams, "UploadStashAttachmentParams")                                 \
  P(UploadWorkspaceChangeListAttachmentParams, "UploadWorkspaceChangeListAttachmentParams")     \
  P(WorkspaceStatusDetails, "WorkspaceStatusDetails")

// The three Make functions are templates so that each row yields a plain function whose address
// fits RecordTypeOf::Maker. They differ in what they pass to T's constructor, and all return sole
// ownership of the new record.
template <class T>
std::unique_ptr<T> MakeDefault() {
  return std::make_unique<T>();
}
template <class T>
std::unique_ptr<T> MakeWithCode() {
  // T has to accept a lone ResultCode here. The record starts out as a success, so a caller that
  // wants another code must store it afterwards.
  return std::make_unique<T>(ResultCode::Ok);
}
// T comes first and the wrapped type second, as in the V rows: UEWorkspaceCL over WorkspaceCL
// becomes MakeView<UEWorkspaceCL, WorkspaceCL>.
template <class T, class Wrapped>
std::unique_ptr<T> MakeView() {
  // The wrapped record is a temporary that dies at the end of this statement, so T's constructor
  // must take over what it needs and not keep a reference to it.
  return std::make_unique<T>(Wrapped());
}

// The typed half of the catalogue. The address of the object is the identity of the record type: a
// HelperRecord points back to it, and the checks below compare that pointer with this. A second
// instance for the same T would therefore refuse the records of the first. T must have a
// JsonContract and be copyable, even where it has no creator, because the virtual methods are
// compiled for each T.
template <class T>
class RecordTypeOf final : public HelperRecordType {
 public:
  using Maker = std::unique_ptr<T> (*)();
  // The two arguments must agree, since callers see the creation kind while Create looks at the
  // function pointer: kNone goes with nullptr, the other kinds with a function.
  RecordTypeOf(std::string name, Creation creation, Maker make)
      : HelperRecordType(std::move(name), creation), make_(make) {}

  // HelperRecord::As compares this contract's type() with the type asked for before it casts, so
  // the contract returned has to be the one for T itself.
  const TypeInfo& contract() const override { return T::JsonContract(); }

  Result<HelperRecord> Create() const override {
    // Null for the N row, LoadWorkspaceResult, whose Create ends here with "The record
    // LoadWorkspaceResult has no creator." instead of a call through a null pointer.
    if (make_ == nullptr) {
      return Status(ResultCode::Failed, "The record " + name() + " has no creator.");
    }
    // Ownership moves from a unique_ptr<T> to one of void, which cannot delete by itself. The
    // deleter casts back to T so that T's own destructor runs; it captures nothing and so converts
    // to the plain function pointer that HelperRecord stores.
    std::unique_ptr<void, void (*)(void*)> value(
        make_().release(), [](void* p) { std::default_delete<T>()(static_cast<T*>(p)); });
    // The record keeps the address of this object, not a copy, so the type object must outlive it.
    // Those in the catalogue do, being owned by a static.
    return HelperRecord(*this, std::move(value));
  }

  // Builds a new list on each call with its own copies of the names, so the caller may keep or
  // change it without touching the contract.
  std::vector<HelperMemberInfo> Members() const override {
    std::vector<HelperMemberInfo> out;
    for (const auto& m : T::JsonContract().members()) out.push_back({m->name(), m->settable()});
    return out;
  }

  // Works on the one member that Find returns and leaves the rest of the record unread. For
  // example, "BindingExpiration" of a fresh Parameters record gives 12, the field's initial value.
  Result<std::string> GetMember(const HelperRecord& record,
                                std::string_view member) const override {
    // Has to come before the cast below: Find proves that the record holds a T, and on failure the
    // macro returns its Status from here.
    VSCM_ASSIGN_OR_RETURN(const MemberBase<T>* m, Find(record, member));
    std::string out;
    try {
      JsonWriter w(&out);
      m->Write(w, *static_cast<const T*>(record.get()));
    } catch (const JsonError& e) {
      // Whatever text was written before the error is dropped with the local string, so the caller
      // gets either the whole value or a failure.
      return Status(ResultCode::Failed, e.what());
    }
    return out;
  }

  // Runs in four steps: find the member, refuse a computed one, read into a copy, then move the
  // copy over the record. Every failure returns before the last step.
  Status SetMember(HelperRecord& record, std::string_view member,
                   std::string_view json) const override {
    VSCM_ASSIGN_OR_RETURN(const MemberBase<T>* m, Find(record, member));
    // Checked before the JSON is looked at, so a computed member is refused with this message
    // whatever the text holds.
    if (!m->settable()) {
      return Status(ResultCode::Failed,
                    "The member " + name() + "." + m->name() + " is computed and cannot be set.");
    }
    // A reference to the caller's record, not a copy; the cast relies on the type check that Find
    // has just made.
    T& target = *static_cast<T*>(record.get());
    // Read into a copy: a list that fails halfway must not leave the record half changed.
    T changed = target;
    try {
      // The relaxed matching applies to names inside the JSON value. The member argument was
      // already matched by Find with exact case, so "bindingexpiration" fails there and does not
      // reach BindingExpiration.
      JsonReader r(json, /*case_sensitive_names=*/false);
      m->Read(r, changed);
    } catch (const JsonError& e) {
      // The half-read copy is thrown away here. Exceptions that are not a JsonError, such as
      // std::bad_alloc, pass through to the caller, also with the record unchanged.
      return Status(ResultCode::Failed, e.what());
    }
    // Assigns into the existing object, so pointers from HelperRecord::get() stay good. All
    // members are replaced, not just the one named, so do not hold on to pointers into their
    // strings or lists across a store.
    target = std::move(changed);
    return Status::Ok();
  }

  // Needs no creator: a LoadWorkspaceResult made elsewhere can be put into a HelperRecord with
  // this type and written here.
  Result<std::string> Write(const HelperRecord& record) const override {
    // No member is looked up, so Find is not used and the type check it would make is done
    // directly. The cast below depends on it.
    if (&record.type() != this) return WrongRecord(record);
    std::string out;
    try {
      JsonWriter w(&out);
      T::JsonContract().WriteObject(w, *static_cast<const T*>(record.get()));
    } catch (const JsonError& e) {
      return Status(ResultCode::Failed, e.what());
    }
    return out;
  }

 private:
  // Names both types, the given one first: a MoveParams record handed to the SaveParams type gives
  // "A MoveParams is not a SaveParams."
  Status WrongRecord(const HelperRecord& record) const {
    return Status(ResultCode::Failed, "A " + record.type().name() + " is not a " + name() + ".");
  }

  // The shared gate of GetMember and SetMember. It checks the type first, then scans the member
  // table for an exact name. The pointer returned is borrowed from the contract's table and must
  // not be deleted.
  Result<const MemberBase<T>*> Find(const HelperRecord& record, std::string_view member) const {
    if (&record.type() != this) return WrongRecord(record);
    for (const auto& m : T::JsonContract().members()) {
      if (m->name() == member) return m.get();
    }
    // Also the answer for a name that differs only in case.
    return Status(ResultCode::Failed,
                  "The record " + name() + " has no member " + std::string(member) + ".");
  }

  // Set once by the constructor; null means that Create fails.
  Maker make_;
};

// Two lists in the same order: one owns the type objects, the other offers them as plain const
// pointers, which a span can expose without giving away ownership.
struct Catalogue {
  std::vector<std::unique_ptr<HelperRecordType>> owned;
  // Points at the heap objects, not at the slots of the owning list, so growing or moving that
  // list leaves these pointers good.
  std::vector<const HelperRecordType*> all;
};

// The static is initialised by the first call, and the language makes other threads wait until
// that is done. Afterwards it is const, so readers need no lock.
const Catalogue& TheCatalogue() {
  static const Catalogue catalogue = [] {
    Catalogue c;
    using Creation = HelperRecordType::Creation;
// Turns a row into one catalogue entry. P(MoveParams, "MoveParams") appends a
// RecordTypeOf<MoveParams> with that name, kParameterless and &MakeDefault<MoveParams>.
#define VSCM_P_(Type, Name) \
  c.owned.push_back(        \
      std::make_unique<RecordTypeOf<Type>>(Name, Creation::kParameterless, &MakeDefault<Type>));
#define VSCM_C_(Type, Name) \
  c.owned.push_back(        \
      std::make_unique<RecordTypeOf<Type>>(Name, Creation::kOneArgument, &MakeWithCode<Type>));
// Shares kOneArgument with the C rows, since a view's constructor also takes one argument; the
// maker is what tells the two apart.
#define VSCM_V_(Type, Wrapped, Name)                                                   \
  c.owned.push_back(std::make_unique<RecordTypeOf<Type>>(Name, Creation::kOneArgument, \
                                                         &MakeView<Type, Wrapped>));
#define VSCM_N_(Type, Name) \
  c.owned.push_back(std::make_unique<RecordTypeOf<Type>>(Name, Creation::kNone, nullptr));
    // Expands the list with the four row macros as its arguments, in the order P, C, V, N. Entries
    // are appended row by row, so the order of the list is the order callers see.
    VSCM_HELPER_RECORDS(VSCM_P_, VSCM_C_, VSCM_V_, VSCM_N_)
#undef VSCM_P_
#undef VSCM_C_
#undef VSCM_V_
#undef VSCM_N_
    for (const auto& t : c.owned) c.all.push_back(t.get());
    // The plain pointers survive the return, because the type objects stay where they are on the
    // heap.
    return c;
  }();
  return catalogue;
}

// The collections and plain values the records carry, so that each can be written and read on
// its own through the set as well.
void AddCarriedValues(ContractSet& set) {
  // Each line pairs a C++ type with the set's name for it, and the two must be kept in step by
  // hand.
  set.Add<std::string>("String");
  set.Add<bool>("Boolean");
  set.Add<int32_t>("Int32");
  set.Add<int64_t>("Int64");
  set.Add<uint32_t>("UInt32");
  set.Add<uint64_t>("UInt64");
  set.Add<UInt128>("UInt128");
  set.Add<Guid>("Guid");
  set.Add<DateTime>("DateTime");
  // Separate from the DateTime entry, because std::optional<DateTime> is a C++ type of its own.
  set.Add<std::optional<DateTime>>("NullableDateTime");
  set.Add<ResultCode>("ResultCode");
  set.Add<CertificateReference::Source>("Source");
  set.Add<MergeResolutionSessionStatus>("MergeResolutionSessionStatus");
  set.Add<MergeResolutionSessionSourceType>("MergeResolutionSessionSourceType");
  set.Add<MergeResolutionItemStatus>("MergeResolutionItemStatus");
  set.Add<MergeResolutionStrategy>("MergeResolutionStrategy");
  set.Add<MergeResolutionContentSourceKind>("MergeResolutionContentSourceKind");
  set.Add<MergeResolutionContentExistence>("MergeResolutionContentExistence");
  set.Add<MergeResolutionOperationIntent>("MergeResolutionOperationIntent");
  set.Add<MergeResolutionRequiredAction>("MergeResolutionRequiredAction");
  set.Add<MergeResolutionStructuralResolution>("MergeResolutionStructuralResolution");
  set.Add<std::vector<std::optional<std::string>>>("StringArray");  // a result's MsgArgs
  set.Add<std::vector<std::string>>("ListString");
  set.Add<std::vector<int32_t>>("ListInt32");
  set.Add<std::vector<uint64_t>>("ListUInt64");
  // A list's name is "List" followed by the set's name for the element, not its C++ name:
  // ChangeList::Operation is listed as WorkspaceHelperChangeListOperation, which gives this one.
  set.Add<std::vector<ChangeList::Operation>>("ListWorkspaceHelperChangeListOperation");
  set.Add<std::vector<FileOperation>>("ListFileOperation");
  set.Add<std::vector<RepositoryMap::Entry>>("ListWorkspaceHelperRepositoryMapEntry");
  set.Add<std::vector<StashChangeList>>("ListStashChangeList");
  set.Add<std::vector<StashChangeList::Operation>>("ListWorkspaceHelperStashOperation");
  set.Add<std::vector<WorkspaceCL>>("ListWorkspaceCL");
  set.Add<std::vector<UndoRevisionEntry>>("ListWorkspaceHelperUndoRevisionEntry");
  // The elements here and in the next two lists are optional, so an entry can be null. The type
  // must match the field's exactly, as a vector of plain items is a different type.
  set.Add<std::vector<std::optional<MergeResolutionPlanItem>>>("ListMergeResolutionPlanItem");
  set.Add<std::vector<std::optional<MergeResolutionPlanSnapshot>>>(
      "ListMergeResolutionPlanSnapshot");
  set.Add<std::vector<std::optional<MergeResolutionSessionItem>>>("ListMergeResolutionSessionItem");
  set.Add<std::vector<GetAvailableWorkspacesResult::WorkspaceDesc>>("ListAvailableWorkspaceDesc");
  set.Add<std::vector<GetHistoryResult::FileHistory>>("ListFileHistory");
  set.Add<std::vector<GetHistoryResult::HistoryEntry>>("ListHistoryEntry");
  set.Add<std::vector<LoadWorkspaceResult::RepositoryLinkDesc>>("ListRepositoryLinkDesc");
  set.Add<std::vector<ReconcileStatusResult::FileStatus>>("ListFileStatus");
  set.Add<std::vector<UEFileOperation>>("ListUEFileOperation");
  set.Add<std::vector<UERepositoryFileOperations>>("ListUERepositoryFileOperations");
  set.Add<std::vector<UEWorkspaceCL>>("ListUEWorkspaceCL");
  set.Add<FileStatesByWUID>("DictionaryUInt64Int32");
  set.Add<RevisionsByWUIDText>("DictionaryStringInt64");
  set.Add<StatesByWUIDText>("DictionaryStringInt32");
}

}  // namespace

// The span looks into the static catalogue, which does not change once built, so it may be kept.
std::span<const HelperRecordType* const> AllHelperRecordTypes() { return TheCatalogue().all; }

// Compares names one by one with exact case. The result is borrowed from the catalogue and must
// not be deleted; an empty name matches no row and gives null.
const HelperRecordType* FindHelperRecordType(std::string_view name) {
  for (const HelperRecordType* t : TheCatalogue().all) {
    if (t->name() == name) return t;
  }
  return nullptr;
}

void RegisterWorkspaceHelperRecordContracts() {
  static std::once_flag once;
  // Callers that arrive during the first run wait for it to finish. If that run throws, the flag
  // stays unset and the next call starts again from the first record.
  std::call_once(once, [] {
    ContractSet& set = WorkspaceHelperJsonContext::Default();
    // Passes each record's own contract under its catalogue name, so a row added to the macro list
    // is registered without a change here.
    for (const HelperRecordType* t : AllHelperRecordTypes()) set.Add(t->contract(), t->name());
    AddCarriedValues(set);
  });
}

}  // namespace vscm
