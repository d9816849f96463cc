// The attachment commands. One road serves the twelve combinations of target and operation:
// the options are checked in the target's order before anything is loaded (the stash target's
// --id, --scope and --revision only once the workspace is loaded, when its stash revision is
// chosen), then one helper command runs; only the listings print on standard output.
#include "cli/app/attachment_commands.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/console/console.h"
#include "foundation/text/unicode_text.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/attachment_records.h"
#include "protocol/model/change_list.h"
#include "protocol/model/workspace_cl.h"
#include "protocol/records/attachment_records.h"
#include "protocol/results/validation.h"

namespace vscm::attachment_commands {

namespace {

using ArgText::EqualsIgnoreCase;
using ArgText::Trim;
using workspace_calls::CompareText;
using workspace_calls::MakeCall;
using workspace_calls::Refused;
using workspace_calls::TextOr;

// One check of the options; a refusal, or nothing with `options` filled further.
using Check = std::optional<std::string> (*)(const ParsedArgs& parsed, AttachmentOptions& options);

// Kept apart from ClidValid because a workspace changelist has its presence checked before the
// operation's own options and its form after them.
std::optional<std::string> ClidGiven(const ParsedArgs& parsed, AttachmentOptions&) {
  if (!parsed.GetNonBlank("clid")) return "Missing required option: clid";
  return std::nullopt;
}

// Fills options.clid. It can run without ClidGiven before it: a missing value is read as empty
// text and is refused as invalid when that does not parse.
std::optional<std::string> ClidValid(const ParsedArgs& parsed, AttachmentOptions& options) {
  const std::optional<uint64_t> id =
      WorkspaceCL::TryParseId(Trim(parsed.GetNonBlank("clid").value_or("")));
  // Zero is refused even when it parses, which leaves 0 in options.clid to mean that no changelist
  // was read.
  if (!id || *id == 0) return "Invalid value for: clid (expected a positive integer)";
  options.clid = *id;
  return std::nullopt;
}

// Only '/' separates here: "logs/a.txt" gives "a.txt", "a.txt" stays whole, and "logs/" gives an
// empty name, which FileChecks refuses.
std::string LastComponent(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An upload takes its attachment key from the file's name, so the name has to pass the key rules
// as well. The path is stored only after the last check.
std::optional<std::string> FileChecks(const ParsedArgs& parsed, AttachmentOptions& options) {
  const std::optional<std::string> file = parsed.GetNonBlank("file");
  if (!file) return "Missing required option: file";
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined gives false and
  // is reported as not found.
  if (!std::filesystem::exists(*file, ec)) return "File not found.";
  const std::string name = LastComponent(*file);
  if (ArgText::IsBlank(name)) return "Invalid file name.";
  // A given --key is refused rather than ignored, so nobody believes the attachment was stored
  // under another name.
  if (command_lines::Given(parsed, "key")) {
    return "Unsupported option: key (attachment key is always the filename)";
  }
  // Lower case is used for this check only: "Notes.TXT" is tested as "notes.txt", while the path
  // keeps the typed letters.
  if (!Validation::IsValidChangeListAttachmentKey(Utils::ToLowerInvariant(name))) {
    return "Invalid file name for an attachment key (path separators, control characters, and "
           "platform-reserved characters are not allowed)";
  }
  options.file = *file;
  return std::nullopt;
}

std::optional<std::string> KeyChecks(const ParsedArgs& parsed, AttachmentOptions& options) {
  const std::optional<std::string> key = parsed.GetNonBlank("key");
  if (!key) return "Missing required option: key";
  // Trimmed before the check, so the text that is checked is the text that is sent.
  options.key = std::string(Trim(*key));
  if (!Validation::IsValidChangeListAttachmentKey(options.key)) {
    return "Invalid value for: key (path separators, control characters, and platform-reserved "
           "characters are not allowed)";
  }
  return std::nullopt;
}

// --out wins when both are given, and --output is read only when --out yields nothing. The refusal
// names just --out.
std::optional<std::string> OutputGiven(const ParsedArgs& parsed, AttachmentOptions& options) {
  std::optional<std::string> out = parsed.GetNonBlank("out");
  if (!out) out = parsed.GetNonBlank("output");
  if (!out) return "Missing required option: out";
  options.out = *out;
  return std::nullopt;
}

// The checks of each operation, between the target's own.
std::vector<Check> OperationChecks(AttachmentOperation operation) {
  switch (operation) {
    case AttachmentOperation::List:
      return {};
    case AttachmentOperation::Upload:
      return {FileChecks};
    case AttachmentOperation::Download:
      return {KeyChecks, OutputGiven};
    case AttachmentOperation::Delete:
      return {KeyChecks};
  }
  // Each enumerator returns above; this line answers a value outside the enumeration.
  return {};
}

// A submitted changelist's id is checked first; a workspace changelist's form last.
std::vector<Check> ChecksInOrder(AttachmentTarget target, AttachmentOperation operation) {
  // The order decides which refusal the user sees. For an upload with "--clid abc" and no --file,
  // the repo target reports the invalid clid, while workspace-cl reports the missing file. The
  // stash target adds no clid check, so options.clid stays 0.
  std::vector<Check> checks;
  if (target == AttachmentTarget::Repo) checks = {ClidGiven, ClidValid};
  if (target == AttachmentTarget::WorkspaceCl) checks = {ClidGiven};
  for (Check check : OperationChecks(operation)) checks.push_back(check);
  if (target == AttachmentTarget::WorkspaceCl) checks.push_back(ClidValid);
  return checks;
}

// The parameter record of one combination, from the checked options.
template <class Params>
WorkspaceCall Call(std::string command, const AttachmentOptions& options,
                   const std::string& stash_guid) {
  Params params;
  // Fields are filled by presence, tested at compile time, so one template fits every record in
  // kCalls. The price is that a renamed field in a record is skipped silently instead of failing
  // to compile; check these names when a record changes.
  if constexpr (requires { params.CLID; }) params.CLID = options.clid;
  if constexpr (requires { params.StashGUID; }) params.StashGUID = stash_guid;
  // SourcePath marks an upload. Its key must not come from options.key, which FileChecks leaves
  // empty, so that source is used only in the other branch.
  if constexpr (requires { params.SourcePath; }) {
    params.SourcePath = options.file;
    // Only the submitted changelist's upload names its key: the file's name as typed.
    if constexpr (requires { params.Key; }) params.Key = LastComponent(options.file);
  } else if constexpr (requires { params.Key; }) {
    params.Key = options.key;
  }
  if constexpr (requires { params.OutputPath; }) params.OutputPath = options.out;
  return MakeCall(std::move(command), params, false);
}

using CallMaker = WorkspaceCall (*)(std::string, const AttachmentOptions&, const std::string&);
// Pairs a helper command's name with the function that fills its record. The compiler cannot tell
// whether the two belong together, so change them as a pair.
struct CallRow {
  const char* command;
  CallMaker make;
};
// By target (repo, workspace-cl, stash), then operation (list, upload, download, delete).
const CallRow kCalls[3][4] = {
    {
        {"ListChangeListAttachments", Call<ListChangeListAttachmentsParams>},
        {"UploadChangeListAttachment", Call<UploadChangeListAttachmentParams>},
        {"DownloadChangeListAttachment", Call<DownloadChangeListAttachmentParams>},
        {"DeleteChangeListAttachment", Call<DeleteChangeListAttachmentParams>},
    },
    {
        {"ListWorkspaceChangeListAttachments", Call<ListWorkspaceChangeListAttachmentsParams>},
        {"UploadWorkspaceChangeListAttachment", Call<UploadWorkspaceChangeListAttachmentParams>},
        {"DownloadWorkspaceChangeListAttachment",
         Call<DownloadWorkspaceChangeListAttachmentParams>},
        {"DeleteWorkspaceChangeListAttachment", Call<DeleteWorkspaceChangeListAttachmentParams>},
    },
    {
        {"ListStashAttachments", Call<ListStashAttachmentsParams>},
        {"UploadStashAttachment", Call<UploadStashAttachmentParams>},
        {"DownloadStashAttachment", Call<DownloadStashAttachmentParams>},
        {"DeleteStashAttachment", Call<DeleteStashAttachmentParams>},
    },
};

// std::to_string has no 128-bit overload, so the digits are taken off from the right and reversed
// at the end: 120 collects '0', '2', '1' and returns "120".
std::string Decimal(UInt128 value) {
  std::string digits;
  // The body runs before the test, so that 0 gives "0" and not an empty text.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return std::string(digits.rbegin(), digits.rend());
}

// The attachment list the answer carries for the owner; empty when there is none.
ChangeListAttachmentList ListOf(const VorlenResult& result, AttachmentTarget target, uint64_t clid,
                                const StashChangeList* revision,
                                std::optional<uint64_t>* first_key) {
  // The casts below are unchecked and rely on PrintAttachments having tested the result's kind for
  // this same target.
  if (target == AttachmentTarget::Stash) {
    const auto& map = static_cast<const RequestStashAttachmentsResult&>(result).Attachments;
    if (!map || revision == nullptr) return {};
    // Looked up by the GUID the request was made with. A missing entry and an entry without a list
    // both count as an empty listing.
    const auto* list = map->Find(revision->GUID.value_or(""));
    return list && *list ? **list : ChangeListAttachmentList();
  }
  const auto& map = static_cast<const RequestChangeListAttachmentsResult&>(result).Attachments;
  if (!map) return {};
  if (target == AttachmentTarget::Repo) {
    const auto* list = map->Find(clid);
    return list && *list ? **list : ChangeListAttachmentList();
  }
  // The helper answers a workspace changelist with one entry, under the id it knows it by.
  for (const auto& [id, list] : *map) {
    *first_key = id;
    // Returning in the first pass takes just the first entry. Its id has already been handed to
    // the caller, even when the entry holds no list.
    return list ? *list : ChangeListAttachmentList();
  }
  return {};
}

// The revision is read only for the stash target; the other two return inside the switch, so their
// callers may pass null.
std::string OwnerLine(AttachmentTarget target, uint64_t clid, const StashChangeList* revision) {
  switch (target) {
    case AttachmentTarget::Repo:
      return "Changelist: " + std::to_string(clid);
    case AttachmentTarget::WorkspaceCl:
      return "Workspace changelist: " + WorkspaceCL::FormatId(clid);
    case AttachmentTarget::Stash:
      break;
  }
  return "Stash: " + (revision->Id == 0 ? "<no-name>" : StashChangeList::FormatId(revision->Id)) +
         "  scope:" + (revision->IsLocal ? "local" : "remote") +
         "  guid:" + TextOr(revision->GUID, "<no-guid>");
}

}  // namespace

// Prints its own refusal, unlike the option checks, which return their text. On false the target
// is left as it was.
bool TryGetAttachmentTarget(const ParsedArgs& parsed, AttachmentTarget* target) {
  const std::optional<std::string> given = parsed.GetNonBlank("target");
  if (!given) {
    Console::ErrLine("Missing required option: target");
    return false;
  }
  // A view into the text held by `given`, which lives until the function returns.
  const std::string_view word = Trim(*given);
  if (EqualsIgnoreCase(word, "repo")) {
    *target = AttachmentTarget::Repo;
  } else if (EqualsIgnoreCase(word, "workspace-cl")) {
    *target = AttachmentTarget::WorkspaceCl;
  } else if (EqualsIgnoreCase(word, "stash")) {
    *target = AttachmentTarget::Stash;
  } else {
    Console::ErrLine("Invalid value for: target (expected: repo|workspace-cl|stash)");
    return false;
  }
  return true;
}

// Runs the checks one after another over a single options record, each filling its own part.
Result<AttachmentOptions> ReadAttachmentOptions(const ParsedArgs& parsed, AttachmentTarget target,
                                                AttachmentOperation operation) {
  AttachmentOptions options;
  // Stops at the first refusal, so the user is told of one problem at a time and the half-filled
  // options are dropped.
  for (Check check : ChecksInOrder(target, operation)) {
    if (std::optional<std::string> refused = check(parsed, options)) {
      return Refused(std::move(*refused));
    }
  }
  return options;
}

WorkspaceCall MakeAttachmentCall(AttachmentTarget target, AttachmentOperation operation,
                                 const AttachmentOptions& options, const std::string& stash_guid) {
  // The enumerators are used as indexes: a stash download is kCalls[2][2]. Reordering or adding an
  // enumerator in the header means changing the table to match.
  const CallRow& row = kCalls[static_cast<int>(target)][static_cast<int>(operation)];
  return row.make(row.command, options, stash_guid);
}

// Works in three stages: refuse an answer of the wrong kind, pass a failed one on as its exit
// code, then sort and print. Nothing is written to the listing before the first two are passed,
// and an empty listing is still a success.
int PrintAttachments(const VorlenResult* result, const WorkspaceShown& shown,
                     AttachmentTarget target, uint64_t clid, const StashChangeList* revision) {
  // A dynamic_cast of a null pointer gives null, so a missing answer is caught here along with one
  // of the wrong type.
  const bool expected_kind =
      target == AttachmentTarget::Stash
          ? dynamic_cast<const RequestStashAttachmentsResult*>(result) != nullptr
          : dynamic_cast<const RequestChangeListAttachmentsResult*>(result) != nullptr;
  if (!expected_kind) {
    static constexpr const char* kFailed[] = {"Failed to list changelist attachments.",
                                              "Failed to list workspace changelist attachments.",
                                              "Failed to list stash attachments."};
    // Indexed by the target, so the texts must keep the order of AttachmentTarget.
    return command_lines::Fail(kFailed[static_cast<int>(target)]);
  }
  if (result->Code != ResultCode::Ok) return VSCM::ExitCodeFromResult(result);
  std::optional<uint64_t> first_key;
  ChangeListAttachmentList list = ListOf(*result, target, clid, revision, &first_key);
  // Sorts a copy, since the answer is const. Attachments go by key, then newest first, then by
  // file name: with one key and timestamps 5 and 9, the 9 is listed first. Full ties keep the
  // answer's order.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (const int c = CompareText(a.Key, b.Key)) return c < 0;
    if (a.Timestamp != b.Timestamp) return a.Timestamp > b.Timestamp;
    return CompareText(a.OriginalFilename, b.OriginalFilename) < 0;
  });
  workspace_calls::PrintWorkspaceHeader(shown);
  Console::OutLine(OwnerLine(target, clid, revision));
  // Set only for a workspace changelist found in the answer. It prints the id the helper used,
  // which need not be the one typed.
  if (first_key && *first_key != 0) Console::OutLine("CLID: " + std::to_string(*first_key));
  if (list.empty()) {
    Console::OutLine("No attachments found.");
    return 0;
  }
  Console::OutLine("Attachments:");
  for (const ChangeListAttachment& a : list) {
    // A stash attachment without its file name is shown by its key.
    std::string name = TextOr(a.OriginalFilename, "");
    if (name.empty() && target == AttachmentTarget::Stash) name = TextOr(a.Key, "");
    if (name.empty()) name = "<no-filename>";
    // The sign is tested before the cast, because -1 turned into an unsigned 64-bit number would
    // print as an enormous size. An MD5 of 0 is left out altogether.
    Console::OutLine(
        "  " + name + "  " +
        (a.Size < 0 ? std::string("<size>") : VSCM::FormatBytes(static_cast<uint64_t>(a.Size))) +
        "  user:" + TextOr(a.User, "<user>") + "  " +
        workspace_calls::LocalTimeOr(a.Timestamp, "<unknown-time>") +
        (a.MD5 != 0 ? "  md5:" + Decimal(a.MD5) : std::string()));
  }
  return 0;
}

}  // namespace vscm::attachment_commands

namespace vscm {

using attachment_commands::AttachmentOperation;
using attachment_commands::AttachmentTarget;

// Runs in two ways. Changelist targets have their call ready from the options and leave the rest
// to workspace_calls::Run. The stash target has to load the workspace itself, because its call
// needs the GUID of a revision chosen there.
int VSCM::RunAttachmentCommand(const ParsedArgs& parsed, AttachmentOperation operation) {
  AttachmentTarget target = AttachmentTarget::Repo;
  // The refusal is already printed, so only the exit code is left to give.
  if (!attachment_commands::TryGetAttachmentTarget(parsed, &target)) return 2;
  const Result<attachment_commands::AttachmentOptions> options =
      attachment_commands::ReadAttachmentOptions(parsed, target, operation);
  if (!options.ok()) return command_lines::Usage(options.status().message());
  const bool list = operation == AttachmentOperation::List;

  if (target != AttachmentTarget::Stash) {
    const workspace_calls::WorkspaceCall call =
        attachment_commands::MakeAttachmentCall(target, operation, *options, "");
    if (!list) return workspace_calls::Run(*this, parsed, call);
    // The printer borrows local variables by reference, so it has to be called before this
    // function returns.
    return workspace_calls::Run(
        *this, parsed, call,
        [&](const VorlenResult* result, const workspace_calls::WorkspaceShown& shown) {
          return attachment_commands::PrintAttachments(result, shown, target, options->clid,
                                                       nullptr);
        });
  }

  // The stash revision is chosen on the loaded workspace; both helper commands show their
  // progress and result line.
  std::string name;
  // Declared outside the block below, together with the name and the result, because the listing
  // reads all three after the block has ended.
  std::optional<StashChangeList> revision;
  std::shared_ptr<const VorlenResult> result;
  {
    // Declared first in the block, so it is destroyed on every way out, early returns included,
    // and after the last use of the helper.
    const command_lines::UnloadAtExit unload(*this);
    WorkspaceHelper* helper = nullptr;
    // A nonzero value is an exit code to pass on; zero means the helper and the name can be used.
    if (const int loaded = EnsureWorkspaceLoaded(parsed, &helper, &name, false, false)) {
      return loaded;
    }
    // Must follow the load, as it works on the loaded helper. The code after it reads the revision
    // without testing it, so a zero return has to mean that one was chosen.
    if (const int refused = ResolveStashRevisionFromArgs(parsed, helper, &revision)) {
      return refused;
    }
    // ListOf later looks the answer up by this same GUID with the same fallback, so the two
    // expressions have to stay alike.
    const workspace_calls::WorkspaceCall call = attachment_commands::MakeAttachmentCall(
        target, operation, *options, revision->GUID.value_or(""));
    // The shared pointer keeps the answer alive for the listing once the block has ended.
    result = ProcessWorkspaceRequestWithStatus(helper, call.command, call.params);
  }
  if (!list) return ExitCodeFromResult(result.get());
  // Printed after the block, from the kept values alone. The 0 stands in the clid's place, which
  // the stash target does not read.
  return attachment_commands::PrintAttachments(result.get(), workspace_calls::ShowWorkspace(name),
                                               target, 0, &*revision);
}

// The four handlers differ only in the operation they pass; the target is always read from the
// options.
int VSCM::ExecuteListAttachments(const ParsedArgs& parsed) {
  return RunAttachmentCommand(parsed, AttachmentOperation::List);
}
int VSCM::ExecuteUploadAttachment(const ParsedArgs& parsed) {
  return RunAttachmentCommand(parsed, AttachmentOperation::Upload);
}
int VSCM::ExecuteDownloadAttachment(const ParsedArgs& parsed) {
  return RunAttachmentCommand(parsed, AttachmentOperation::Download);
}
int VSCM::ExecuteDeleteAttachment(const ParsedArgs& parsed) {
  return RunAttachmentCommand(parsed, AttachmentOperation::Delete);
}

}  // namespace vscm
