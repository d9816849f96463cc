/*
 * Validates the attachment requests and lays out the JSON rows of requests and results. The two
 * upload requests treat keys differently. For a changelist, a blank key is filled on construction
 * and again after reading, and Validate then compares normalised copies of key and file name
 * without changing either. For a stash, Validate itself fills the blank key, so it has to run
 * before Key is used.
 */
#include "protocol/records/attachment_records.h"

#include "foundation/text/unicode_text.h"
#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

bool IsValidFileName(const std::optional<std::string>& name) {
  return Validation::IsValidString(name, 1, 256);
}

}  // namespace

SubmitChangeListAttachmentRequest::SubmitChangeListAttachmentRequest(
    std::optional<std::string> repositoryName, std::optional<std::string> branchName, uint64_t clid,
    std::optional<std::string> key, std::optional<std::string> originalFilename, int64_t size)
    : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
      CLID(clid),
      Key(std::move(key)),
      OriginalFilename(std::move(originalFilename)),
      Size(size) {
  // Runs in the body because it needs Key and OriginalFilename already initialised.
  FillBlankKey();
}

void SubmitChangeListAttachmentRequest::FillBlankKey() {
  // A key that is not blank stays as sent, even if it differs from the file name; Validate judges
  // that later. A missing file name counts as empty text here, which avoids dereferencing null.
  if (request_checks::IsBlank(Key)) Key = AttachmentKeyOf(OriginalFilename.value_or(std::string()));
}

bool RequestChangeListAttachmentsRequest::Validate() {
  return RepositoryBranchRequest::Validate() && request_checks::IsPresentAndNotEmpty(CLIDs);
}

bool SubmitChangeListAttachmentRequest::Validate() {
  // The null test on Key and the file name check come first because the lines below dereference
  // both. A size of 0 passes, so an empty file can be announced.
  if (!RepositoryBranchRequest::Validate() || CLID == 0 || Size < 0 || !Key ||
      !IsValidFileName(OriginalFilename)) {
    return false;
  }
  // Both sides are normalised, so a Key of " Report.PDF " matches the file name "report.pdf". The
  // result is a local copy: Key itself keeps the sent spelling, and code that needs the stored
  // form must normalise it again.
  const std::string key = AttachmentKeyOf(*Key);
  // Two blank names would normalise alike, so equality alone would not refuse them; hence the
  // separate test for an empty key.
  return !key.empty() && key == AttachmentKeyOf(*OriginalFilename) &&
         Validation::IsValidChangeListAttachmentKey(key);
}

bool RequestStashAttachmentsRequest::Validate() {
  return request_checks::IsValidStashGuid(StashGUID);
}

bool SubmitStashAttachmentRequest::Validate() {
  if (!request_checks::IsValidStashGuid(StashGUID)) return false;
  // This changes the request. If the file name is blank too, Key stays blank and is refused below.
  if (request_checks::IsBlank(Key) && !request_checks::IsBlank(OriginalFilename))
    Key = OriginalFilename;
  // The blank test precedes the dereference of Key. Only a temporary is lower-cased: "Notes.TXT"
  // is checked as "notes.txt" but remains "Notes.TXT" in the request.
  return !request_checks::IsBlank(Key) &&
         Validation::IsValidChangeListAttachmentKey(Utils::ToLowerInvariant(*Key)) &&
         IsValidFileName(OriginalFilename) && Size >= 0;
}

VSCM_DEFINE_CONTRACT(QueryChangeListAttachmentsChangedRequest,
                     "VorlenSCM.QueryChangeListAttachmentsChangedRequest", "VorlenSCM") {
  c.Member("TimeStamp", &QueryChangeListAttachmentsChangedRequest::TimeStamp,
           kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(QueryChangeListAttachmentsChangedResult,
                     "VorlenSCM.QueryChangeListAttachmentsChangedResult", "VorlenSCM") {
  c.Member("TimeStamp", &QueryChangeListAttachmentsChangedResult::TimeStamp);
  c.Member("CLIDs", &QueryChangeListAttachmentsChangedResult::CLIDs);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RequestChangeListAttachmentsRequest,
                     "VorlenSCM.RequestChangeListAttachmentsRequest", "VorlenSCM") {
  c.Member("CLIDs", &RequestChangeListAttachmentsRequest::CLIDs, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(RequestChangeListAttachmentsResult,
                     "VorlenSCM.RequestChangeListAttachmentsResult", "VorlenSCM") {
  c.Member("Attachments", &RequestChangeListAttachmentsResult::Attachments);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RequestPullChangeListAttachmentRequest,
                     "VorlenSCM.RequestPullChangeListAttachmentRequest", "VorlenSCM") {
  // CLID and Key are declared in ChangeListAttachmentKeyRequest, but Inherit names only
  // RepositoryBranchRequest, so both need rows here.
  c.Member("CLID", &RequestPullChangeListAttachmentRequest::CLID, kConstructorParameter);
  c.Member("Key", &RequestPullChangeListAttachmentRequest::Key, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

// Read through its constructor, which derives a blank key from the file name.
VSCM_DEFINE_CONTRACT(SubmitChangeListAttachmentRequest,
                     "VorlenSCM.SubmitChangeListAttachmentRequest", "VorlenSCM") {
  using R = SubmitChangeListAttachmentRequest;
  c.Member("CLID", &R::CLID, kConstructorParameter);
  c.Member("Key", &R::Key, kConstructorParameter);
  c.Member("OriginalFilename", &R::OriginalFilename, kConstructorParameter);
  c.Member("Size", &R::Size, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
  // The key depends on another row, OriginalFilename, so it is derived once the members have been
  // read, whatever their order in the JSON.
  c.AfterRead([](R& r) { r.FillBlankKey(); });
}

VSCM_DEFINE_CONTRACT(SubmitChangeListAttachmentResult, "VorlenSCM.SubmitChangeListAttachmentResult",
                     "VorlenSCM") {
  c.Member("FTContract", &SubmitChangeListAttachmentResult::FTContract);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RequestStashAttachmentsRequest, "VorlenSCM.RequestStashAttachmentsRequest",
                     "VorlenSCM") {
  c.Member("StashGUID", &RequestStashAttachmentsRequest::StashGUID, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(RequestStashAttachmentsResult, "VorlenSCM.RequestStashAttachmentsResult",
                     "VorlenSCM") {
  c.Member("Attachments", &RequestStashAttachmentsResult::Attachments);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RequestPullStashAttachmentRequest,
                     "VorlenSCM.RequestPullStashAttachmentRequest", "VorlenSCM") {
  c.Member("StashGUID", &RequestPullStashAttachmentRequest::StashGUID, kConstructorParameter);
  c.Member("Key", &RequestPullStashAttachmentRequest::Key, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(SubmitStashAttachmentRequest, "VorlenSCM.SubmitStashAttachmentRequest",
                     "VorlenSCM") {
  using R = SubmitStashAttachmentRequest;
  // No AfterRead step here: a blank key survives reading and is filled by Validate.
  c.Member("StashGUID", &R::StashGUID, kConstructorParameter);
  c.Member("Key", &R::Key, kConstructorParameter);
  c.Member("OriginalFilename", &R::OriginalFilename, kConstructorParameter);
  c.Member("Size", &R::Size, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(SubmitStashAttachmentResult, "VorlenSCM.SubmitStashAttachmentResult",
                     "VorlenSCM") {
  c.Member("FTContract", &SubmitStashAttachmentResult::FTContract);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
