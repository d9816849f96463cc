// The twelve attachment commands: list, upload, download and delete the attachments of a
// submitted changelist, a workspace changelist or a stash. One handler serves all of them: the
// owner's id, then the members the operation needs, then the stash GUID's form, then the key;
// the engine request carries the checked, trimmed values.
#include <exception>
#include <memory>
#include <string>

#include "foundation/text/unicode_text.h"
#include "helper/commands/internal/command_steps.h"
#include "helper/core/command_table.h"
#include "helper/core/result_builders.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/attachment_records.h"
#include "protocol/results/validation.h"

namespace vscm {

namespace {

using ResultPtr = WorkspaceHelper::ResultPtr;
using command_steps::IsBlank;
using command_steps::Trimmed;

// Passed as a template argument, so each command is compiled with only the checks its operation
// needs.
enum class Operation { List, Upload, Download, Delete };

// The key is lowercased only for the check. Callers put their own spelling in the request, so
// letter case neither fails a key nor gets lost.
bool IsValidKey(const std::string& key) {
  return Validation::IsValidChangeListAttachmentKey(Utils::ToLowerInvariant(key));
}

// The checks every attachment command makes, in their order; the refusal, or null with the
// request filled.
template <Operation kOp, class Params, class Request>
ResultPtr CheckAndFill(const Params& params, Request& request) {
  // The owner kind is read off the parameter type: one with a StashGUID member is a stash command,
  // and any other must have a CLID or the instantiation does not compile.
  constexpr bool kStash = requires { params.StashGUID; };
  if constexpr (kStash) {
    if (IsBlank(params.StashGUID)) return HelperResults::InvalidParameters("missing stash guid");
  } else {
    // Zero counts as no id given.
    if (params.CLID == 0) return HelperResults::InvalidParameters("missing CLID");
    request.CLID = params.CLID;
  }
  // Presence checks come before the checks of form, so a stash upload with a malformed GUID and a
  // blank source path is answered "missing source path", not "invalid stash guid".
  if constexpr (kOp == Operation::Upload) {
    if (IsBlank(params.SourcePath)) return HelperResults::InvalidParameters("missing source path");
  }
  if constexpr (kOp == Operation::Download || kOp == Operation::Delete) {
    if (IsBlank(params.Key)) return HelperResults::InvalidParameters("missing key");
  }
  if constexpr (kOp == Operation::Download) {
    if (IsBlank(params.OutputPath)) return HelperResults::InvalidParameters("missing output path");
    request.DestinationPath = Trimmed(params.OutputPath);
  }
  if constexpr (kStash) {
    const std::string guid = Trimmed(params.StashGUID);
    // The trimmed GUID is both what is checked and what is sent, so blanks around it do no harm.
    if (!Validation::IsValidString(guid, 1, 64)) {
      return HelperResults::InvalidParameters("invalid stash guid");
    }
    request.StashGUID = guid;
  }
  if constexpr (kOp == Operation::Upload) {
    const std::string source = Trimmed(params.SourcePath);
    // The attachment is named after the last path component: "/home/a/notes.txt" has its last
    // slash at index 7 and gives "notes.txt", a path without a slash is the name itself, and
    // "docs/" leaves an empty name, which is refused.
    const size_t slash = source.find_last_of('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    if (Trimmed(name).empty()) return HelperResults::InvalidParameters("invalid source path");
    if constexpr (requires { params.Key; }) {
      // Only the submitted-changelist upload names a key, and it must be the file's name.
      if (!IsBlank(params.Key) && !command_steps::EqualsIgnoreCase(Trimmed(params.Key), name)) {
        return HelperResults::InvalidParameters("key must match filename");
      }
      // The file's spelling wins: key "NOTES.TXT" with source "notes.txt" passes the comparison
      // and sends "notes.txt". A blank key also ends up as the file name.
      request.Key = name;
    }
    // Checked for every upload, including those whose parameters have no key.
    if (!IsValidKey(name)) return HelperResults::InvalidParameters("invalid key");
    request.SourcePath = source;
  }
  if constexpr (kOp == Operation::Download || kOp == Operation::Delete) {
    const std::string key = Trimmed(params.Key);
    if (!IsValidKey(key)) return HelperResults::InvalidParameters("invalid key");
    request.Key = key;
  }
  return nullptr;
}

// Every instantiation has the same signature, so all of them fit the command table.
template <Operation kOp, class Params, class Request>
ResultPtr ProcessAttachment(WorkspaceHelper& helper, const std::string& json) {
  try {
    auto params = HelperResults::ReadParams<Params>(helper, json, Params::JsonContract().name());
    if (!params) return HelperResults::InvalidRequestData();
    auto request = std::make_shared<Request>();
    // A refusal returns here, before anything is queued, and the partly filled request is dropped.
    if (ResultPtr refused = CheckAndFill<kOp>(*params, *request)) return refused;
    ResultPtr result = helper.QueueAndWait(request);
    // A null result from the queue is turned into a failure, so the caller always has an answer to
    // read.
    return result ? result : HelperResults::Failed();
  } catch (const std::exception& e) {
    helper.Logger().Error("Exception: " + std::string(e.what()));
    return HelperResults::WithCode(ResultCode::Exception, e.what());
  }
}

using enum Operation;

// The operation must match the two types beside it. The compiler does not catch every mix-up: List
// paired with the delete types would compile and skip the key checks.
constexpr HelperCommandRow kRows[] = {
    {"ListChangeListAttachments",
     ProcessAttachment<List, ListChangeListAttachmentsParams, RequestListChangeListAttachments>},
    {"UploadChangeListAttachment", ProcessAttachment<Upload, UploadChangeListAttachmentParams,
                                                     RequestUploadChangeListAttachment>},
    {"DownloadChangeListAttachment", ProcessAttachment<Download, DownloadChangeListAttachmentParams,
                                                       RequestDownloadChangeListAttachment>},
    {"DeleteChangeListAttachment", ProcessAttachment<Delete, DeleteChangeListAttachmentParams,
                                                     RequestDeleteChangeListAttachment>},
    {"ListWorkspaceChangeListAttachments",
     ProcessAttachment<List, ListWorkspaceChangeListAttachmentsParams,
                       RequestListWorkspaceChangeListAttachments>},
    {"UploadWorkspaceChangeListAttachment",
     ProcessAttachment<Upload, UploadWorkspaceChangeListAttachmentParams,
                       RequestUploadWorkspaceChangeListAttachment>},
    {"DownloadWorkspaceChangeListAttachment",
     ProcessAttachment<Download, DownloadWorkspaceChangeListAttachmentParams,
                       RequestDownloadWorkspaceChangeListAttachment>},
    {"DeleteWorkspaceChangeListAttachment",
     ProcessAttachment<Delete, DeleteWorkspaceChangeListAttachmentParams,
                       RequestDeleteWorkspaceChangeListAttachment>},
    {"ListStashAttachments",
     ProcessAttachment<List, ListStashAttachmentsParams, RequestListStashAttachments>},
    {"UploadStashAttachment",
     ProcessAttachment<Upload, UploadStashAttachmentParams, RequestUploadStashAttachment>},
    {"DownloadStashAttachment",
     ProcessAttachment<Download, DownloadStashAttachmentParams, RequestDownloadStashAttachment>},
    {"DeleteStashAttachment",
     ProcessAttachment<Delete, DeleteStashAttachmentParams, RequestDeleteStashAttachment>},
};

}  // namespace

// The span stays valid after the return because the table has static storage.
std::span<const HelperCommandRow> AttachmentCommandRows() { return kRows; }

}  // namespace vscm
