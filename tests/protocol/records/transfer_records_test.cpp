// The wire form of the request and result records from Q to W and of the file-transfer
// messages: one golden table through the envelope registry, then each family's own reading
// rules, the Validate table and the folder and path mappings of transfers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/net/auth.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/stash_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/records/upload_records.h"
#include "tests/support/record_tables.h"

namespace vscm {
namespace {

using record_tables::GoldenCase;
using record_tables::Json;
using record_tables::Make;
using record_tables::Read;
using record_tables::Reads;
using record_tables::Req;
using record_tables::ValidateCase;
using record_tables::Value;

// Lower-case GUID used wherever a record names a stash. PushContentIsFiledByPurpose spells the
// same digits out in its expected folders instead of splicing this constant in, so a new value
// here has to be copied there too.
const std::string G = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A SHA-256 digest is 32 bytes, which makes 64 hex digits, so this has the length of a real
// thumbprint.
const std::string kThumbprint(64, 'A');
// The largest 64-bit unsigned value, 2^64 - 1. A JSON path that went through a double would round
// it to 18446744073709551616, so rows that use it show that ids are written and read as exact
// integers.
constexpr uint64_t kMaxU64 = 18446744073709551615u;

// Wraps raw bytes as a key. The records write DerivedBytes as base64, so {1} appears in the
// expected texts as "AQ==" and {1, 2, 3} as "AQID".
VorlenKey Key(std::vector<uint8_t> bytes) {
  VorlenKey key;
  key.DerivedBytes = std::move(bytes);
  return key;
}

// Builds one entry of a transfer contract. A size of 0 is left out of the JSON, which is why the
// hero.png entry has no Size in its expected text while notes.txt with size 4 has one.
FTFile File(std::string name, uint64_t fuid, uint32_t revision, int64_t size) {
  FTFile f;
  f.Filename = std::move(name);
  f.FUID = fuid;
  f.Revision = revision;
  f.Size = size;
  return f;
}

// The full push contract shared by the golden rows, the upload results that carry a contract back,
// and the Validate table, where it must pass as it stands. ServerName and ContractPurpose are not
// set here: the first shows up in the text as the default "VORLEN", the second is not written.
// Changing a field means changing the long expected text in LinkAndTransferCases as well.
FileServerPushContractRequest StashPush() {
  FileServerPushContractRequest c;
  c.StashGUID = G;
  c.Id = 9;
  c.Username = "ann";
  c.Token = 5;
  c.Repository = "Stash";
  c.Branch = "Stash";
  // A new contract already holds an empty file list, so the optional can be dereferenced without
  // an emplace. The revision is the largest 32-bit unsigned value and has to come out as
  // 4294967295, not as -1.
  c.FilesToTransfer->push_back(File("/art/hero.png", 77, 4294967295u, 0));
  c.FSName = "FS-DEFAULT";
  c.TransferKey = Key({1, 2, 3});
  c.ClientCertificateSha256Thumbprint = kThumbprint;
  return c;
}

// Arguments come in the order F, R, I, C, DP, DS, and four of them are plain numbers, so a swapped
// pair would still compile. FWR stays unset: such a piece is fine for the golden texts, but
// Validate refuses it, and ValidateCases therefore builds its pieces with its own helper.
FileStreamBlock::Segment Piece(std::string f, int64_t r, int32_t i, int32_t c, int64_t dp,
                               int64_t ds) {
  FileStreamBlock::Segment s;
  s.F = std::move(f);
  s.R = r;
  s.I = i;
  s.C = c;
  s.DP = dp;
  s.DS = ds;
  return s;
}

// Sets no more than the id and D. The golden rows splice Json of this record into their expected
// text, so they pin how a change list is embedded and not how its own members are written.
ChangeList SampleChangeList(uint64_t id) {
  ChangeList cl;
  cl.Id = id;
  cl.D = "Fix";
  return cl;
}

// A stash with just enough content to be written and read back. It does not stand for a
// submittable one: ValidateCases adds a user, a workspace, a repository map and an operation
// before it expects Validate to accept it.
StashChangeList SampleStash() {
  StashChangeList s;
  s.GUID = G;
  s.Description = "Half done";
  s.Owners = {5};
  return s;
}

// The key is the lower-cased form of the original file name, the same relation that
// AttachmentKeyOf produces and that uploads to a changelist have to keep.
ChangeListAttachment Attachment() {
  ChangeListAttachment a;
  a.CLID = 12;
  a.Key = "notes.txt";
  a.OriginalFilename = "Notes.txt";
  a.Size = 4;
  return a;
}

// One digest that does not fit in 64 bits. 2^100 is 1267650600228229401496703205376, and the
// completion request must write it as a bare JSON number with all 31 digits.
MD5sByUID Digests() {
  MD5sByUID md5s;
  // The cast has to come before the shift: shifting a plain int by 100 bits is undefined, while
  // the 128-bit type has room for it.
  md5s[17] = static_cast<UInt128>(1) << 100;
  return md5s;
}

// Fills in the repository and branch of requests whose constructor call here passes just the
// payload, such as UpdateUserDatabaseRequest. The request is taken by value and handed back, so a
// temporary can be passed straight through into a table row.
template <class T>
T WithBranch(T request) {
  request.RepositoryName = "Game";
  request.BranchName = "main";
  return request;
}

// Fragment without braces or outer commas, to be spliced into expected texts. Its place in a text
// is part of the check, since member order counts: QueryFileOpsChangedRequest writes its own
// members first and the branch last, while SetBranchAccessRequest writes the branch between
// GroupName and AccessLvl.
const std::string kBranch = R"("RepositoryName":"Game","BranchName":"main")";

// Rows hold the record name, a value, its expected JSON and, where given, the JSON that the
// record's defaults write. Zero, false and absent members are left out, but a present empty list
// is written as []. Result codes appear as unsigned decimals, and Ok is left out like any other
// zero. InitiatePushResult always shows its block size in these rows because 10485760 is a nonzero
// default, so its defaults text is not an empty object.
std::vector<GoldenCase> LinkAndTransferCases() {
  // The contract written on its own, to be spliced into the SubmitChangeListAttachmentResult row.
  // The nested form must match it character for character.
  const std::string push = Json(StashPush());
  FileServerAuthPush auth_push;
  auth_push.ContractId = 9;
  auth_push.User = "ann";
  auth_push.Token = "push";
  FileServerAuthPull auth_pull;
  auth_pull.User = "FS-2";
  auth_pull.Token = "pull";
  // Counterpart to StashPush: no stash, user, token or key, so these members must be missing from
  // the text, while ContractPurpose is nonzero here and appears as 2 together with the changelist
  // id.
  FileServerPushContractRequest cl_push;
  cl_push.Id = 10;
  cl_push.Repository = "Game";
  cl_push.Branch = "main";
  cl_push.ContractPurpose = FileTransferContractPurpose::ChangeListMetadata;
  cl_push.ChangeListId = 12;
  cl_push.FilesToTransfer->push_back(File("notes.txt", 3, 1, 4));
  FileServerPullContractRequest pull;
  pull.Files = std::vector<uint64_t>{5, kMaxU64};
  pull.Id = 3;
  pull.Username = "ann";
  // Set by hand because a pull contract, unlike a push contract, does not start with a server
  // name: its defaults text is just {"Files":[]}.
  pull.ServerName = "VORLEN";
  pull.Repository = "stash";
  pull.Branch = "stash";
  pull.FileServerCertificateThumbprint = "AB";
  return {
      // File-server link.
      {"FileServerAuthPush", Value(auth_push), R"({"ContractId":9,"User":"ann","Token":"push"})"},
      {"FileServerAuthPull", Value(auth_pull), R"({"User":"FS-2","Token":"pull"})"},
      {"FileServerEvent",
       Make<FileServerEvent>([](auto& r) { r.EventName = "NewRevisionsAvailable"; }),
       R"({"EventName":"NewRevisionsAvailable"})"},
      {"RaiseEventOnFileServersRequest",
       Value(RaiseEventOnFileServersRequest("RulesChanged", std::nullopt)),
       R"({"EventName":"RulesChanged"})"},
      {"RegisterFSRequest", Value(RegisterFSRequest("localhost:8669", Key({1}))),
       R"({"Endpoint":"localhost:8669","Key":{"DerivedBytes":"AQ=="}})"},
      {"RegisterFSResult", Make<RegisterFSResult>(), "{}"},
      {"RegisterFSResult", Value(RegisterFSResult(ResultCode::FileServerDoesNotExist)),
       R"({"Code":2147483656})"},
      // Transfer contracts.
      {"FTFile", Value(File("/art/hero.png", 77, 4294967295u, 0)),
       R"({"Filename":"/art/hero.png","FUID":77,"Revision":4294967295})"},
      {"FileServerPushContractRequest", Value(StashPush()),
       R"({"StashGUID":")" + G +
           R"(","Id":9,"Username":"ann","Token":5,"ServerName":"VORLEN","Repository":"Stash",)"
           R"("Branch":"Stash","FilesToTransfer":[{"Filename":"/art/hero.png","FUID":77,)"
           R"("Revision":4294967295}],"FSName":"FS-DEFAULT","TransferKey":{"DerivedBytes":"AQID"},)"
           R"("ClientCertificateSha256Thumbprint":")" +
           kThumbprint + R"("})",
       R"({"ServerName":"VORLEN","FilesToTransfer":[]})"},
      {"FileServerPushContractRequest", Value(cl_push),
       R"({"Id":10,"ServerName":"VORLEN","Repository":"Game","Branch":"main",)"
       R"("ContractPurpose":2,"ChangeListId":12,"FilesToTransfer":[{"Filename":"notes.txt",)"
       R"("FUID":3,"Revision":1,"Size":4}]})",
       R"({"ServerName":"VORLEN","FilesToTransfer":[]})"},
      {"FileServerPullContractRequest", Value(pull),
       R"({"Files":[5,18446744073709551615],"Id":3,"Username":"ann","ServerName":"VORLEN",)"
       R"("Repository":"stash","Branch":"stash","FileServerCertificateThumbprint":"AB"})",
       R"({"Files":[]})"},
      // Blocks.
      {"FileStreamBlock", Make<FileStreamBlock>([](auto& b) {
         b.Data = Bytes{1, 2, 3};
         b.DataUsed = 3;
         b.LastBlock = true;
         b.BlockId = 2;
         // R and DP are 0 and so missing from the expected piece, which reads
         // {"F":"a","I":1,"C":1,"DS":3}. DS equals DataUsed because this one piece covers the
         // whole block.
         b.Segments->push_back(Piece("a", 0, 1, 1, 0, 3));
       }),
       R"({"Data":"AQID","DataUsed":3,"LastBlock":true,"BlockId":2,)"
       R"("Segments":[{"F":"a","I":1,"C":1,"DS":3}]})",
       R"({"Segments":[]})"},
      {"InitiatePushRequest", Value(InitiatePushRequest(9)), R"({"ContractId":9})"},
      {"InitiatePushResult", Value(InitiatePushResult(ResultCode::Ok, 10485760, 15)),
       R"({"DesiredBlockSize":10485760,"CanReceivedUpToBlockId":15})",
       R"({"DesiredBlockSize":10485760})"},
      {"InitiatePushResult", Value(InitiatePushResult(ResultCode::InvalidFTContractId)),
       R"({"DesiredBlockSize":10485760,"Code":2231369729})", R"({"DesiredBlockSize":10485760})"},
      {"PushFileTransferBlockRequest",
       Value(PushFileTransferBlockRequest(9, 0, FileStreamSegments{Piece("/a.txt", 2, 1, 1, 0, 5)},
                                          true, false)),
       R"({"ContractId":9,"Segments":[{"F":"/a.txt","R":2,"I":1,"C":1,"DS":5}],)"
       R"("ContractCompletion":true})",
       R"({"Segments":[]})"},
      {"PushFileTransferBlockRequest",
       Value(PushFileTransferBlockRequest(9, 3, FileStreamSegments{}, false, true)),
       R"({"ContractId":9,"BlockId":3,"Segments":[],"Cancelled":true})", R"({"Segments":[]})"},
      {"PushFileTransferBlockResponse", Make<PushFileTransferBlockResponse>([](auto& r) {
         // Any code other than Ok is written, even one like this that reports progress and not a
         // failure. The derived member comes before Code in the text.
         r.Code = ResultCode::FileTransferContinue;
         r.CanReceivedUpToBlockId = 17;
       }),
       R"({"CanReceivedUpToBlockId":17,"Code":2231369739})"},
      {"PullFileTransferBlockRequest", Value(PullFileTransferBlockRequest(5, true)),
       R"({"SessionId":5,"Terminate":true})"},
      // The piece of an empty file that starts a block: F, I and C only.
      {"PullFileTransferBlockResult",
       Value(PullFileTransferBlockResult(ResultCode::Ok, 1,
                                         FileStreamSegments{Piece("x", 0, 1, 1, 0, 0)}, true)),
       R"({"BlockId":1,"Segments":[{"F":"x","I":1,"C":1}],"EndSession":true})",
       R"({"Segments":[]})"},
      {"PullFileTransferBlockResult", Make<PullFileTransferBlockResult>([](auto& r) {
         r.Code = ResultCode::FileTransferWaitForFS;
         // 0.25 is exact in binary, so the float prints as 0.25 and compares equal after reading.
         // A value such as 0.1 would bring rounding into the expected text.
         r.WaitForFSProgress = 0.25f;
       }),
       R"({"Segments":[],"WaitForFSProgress":0.25,"Code":2231369741})", R"({"Segments":[]})"},
      {"PullFileBlockResponse", Make<PullFileBlockResponse>([](auto& r) {
         // Makes the optional present with its default content. The text then holds
         // "a":{"Segments":[]}, where an absent member would be left out altogether.
         r.a.emplace();
         r.b = Bytes{1, 2, 3};
         r.c = 3;
       }),
       R"({"a":{"Segments":[]},"b":"AQID","c":3})"},
      // Pushes travel back inside the upload results.
      {"SubmitChangeListAttachmentResult",
       Value(SubmitChangeListAttachmentResult(ResultCode::Ok, StashPush())),
       R"({"FTContract":)" + push + "}"},
      {"SubmitStashAttachmentResult", Make<SubmitStashAttachmentResult>(), "{}"},
      {"SubmitStashAttachmentResult",
       Value(SubmitStashAttachmentResult(ResultCode::FileServerNotAvailable)),
       R"({"Code":2181038088})"},
  };
}

// Rows for file operations, submit progress, file pulls and changelist queries. They separate a
// result that carries an empty list from one that carries none: RequestChangeListsResult with an
// empty vector writes "ChangeLists":[], and the refused one writes nothing but its Code.
// RequestFileOpsResult differs, as it starts with empty lists and writes them even when it reports
// InvalidUser.
std::vector<GoldenCase> FileOpsAndPullCases() {
  // Its text is spliced in through Json(info), so the row checks the wrapping in FileOperationsIDs
  // and leaves the entry's own form unpinned.
  FileOperationSubmitInfo info;
  info.OperationId = 4;
  info.Revision = 2;
  info.FileSize = 10;
  // Map keys become quoted decimal strings, as JSON allows no other kind. The expected text has
  // the largest id before 7, which is the order of insertion here and not numeric order.
  RevisionsByUID revisions;
  revisions[kMaxU64] = 3;
  revisions[7] = 1;
  return {
      {"QueryFileOpsChangedRequest", Value(QueryFileOpsChangedRequest("Game", "main", 0)),
       "{" + kBranch + "}"},
      {"QueryFileOpsChangedRequest", Value(QueryFileOpsChangedRequest("Game", "main", kMaxU64)),
       R"({"TimeStamp":18446744073709551615,)" + kBranch + "}"},
      {"QueryFileOpsChangedResult", Make<QueryFileOpsChangedResult>(), "{}"},
      {"QueryFileOpsChangedResult",
       Value(QueryFileOpsChangedResult(ResultCode::Ok, 638000000000000000u)),
       R"({"TimeStamp":638000000000000000})"},
      {"RequestFileOpsRequest",
       Value(RequestFileOpsRequest("Game", "main", std::vector<uint64_t>{1, 2})),
       R"({"KnownIds":[1,2],)" + kBranch + "}"},
      {"RequestFileOpsResult", Make<RequestFileOpsResult>(), R"({"FileOpIDs":[],"JsonFileOps":[]})",
       R"({"FileOpIDs":[],"JsonFileOps":[]})"},
      {"RequestFileOpsResult", Value(RequestFileOpsResult(ResultCode::InvalidUser)),
       R"({"FileOpIDs":[],"JsonFileOps":[],"Code":2147483652})",
       R"({"FileOpIDs":[],"JsonFileOps":[]})"},
      {"SubmitFileOperationsRequest",
       Value(SubmitFileOperationsRequest("ws01", "Game", "main", "Fix",
                                         std::vector<FileOperationSubmitInfo>{info})),
       R"({"Workspace":"ws01","Description":"Fix","FileOperationsIDs":[)" + Json(info) + "]," +
           kBranch + "}"},
      {"SubmitFileOpsResult", Make<SubmitFileOpsResult>(), R"({"IgnoredFileOpIds":[]})",
       R"({"IgnoredFileOpIds":[]})"},
      {"SubmitFileOpsResult", Make<SubmitFileOpsResult>([](auto& r) {
         // A contract and an assigned id together, with the untouched IgnoredFileOpIds still
         // written as [] between them.
         r.FTContract = StashPush();
         r.AssignedId = 42;
       }),
       R"({"FTContract":)" + Json(StashPush()) + R"(,"IgnoredFileOpIds":[],"AssignedId":42})",
       R"({"IgnoredFileOpIds":[]})"},
      {"SubmitFileOpsResult",
       Value(SubmitFileOpsResult(
           ResultCode::Failed,
           std::vector<FileOperationError>{{"4", ResultCode::InvalidFileOperation}})),
       R"({"Errors":[{"File":"4","ErrorCode":2181038082}],"IgnoredFileOpIds":[],)"
       R"("Code":4294967295})",
       R"({"IgnoredFileOpIds":[]})"},
      {"QuerySubmitProgressRequest", Value(QuerySubmitProgressRequest("Game", "main", 9)),
       R"({"ContractId":9,)" + kBranch + "}"},
      {"QuerySubmitProgressResult",
       Value(QuerySubmitProgressResult(ResultCode::Ok, ResultCode::FileTransferContinue)),
       R"({"ActualResult":2231369739})"},
      {"QuerySubmitProgressResult",
       Value(QuerySubmitProgressResult(ResultCode::InvalidFTContractId,
                                       ResultCode::InvalidFTContractId)),
       R"({"ActualResult":2231369729,"Code":2231369729})"},
      {"RequestPullFilesRequest", Value(RequestPullFilesRequest("Game", "main", "FS-2", revisions)),
       R"({"FileServerName":"FS-2","FilesAndRevisions":{"18446744073709551615":3,"7":1},)" +
           kBranch + "}"},
      {"RequestPullFilesResult", Make<RequestPullFilesResult>(), "{}"},
      {"RequestPullFilesResult", Value(RequestPullFilesResult(ResultCode::RequiresReadAccess)),
       R"({"Code":2181038089})"},
      {"RequestPullFilesResult", Make<RequestPullFilesResult>([](auto& r) {
         // The assignment replaces the whole record, so it must come first. Placed after the next
         // two lines, it would wipe out the members they set.
         r = RequestPullFilesResult(ResultCode::Ok, 5, std::vector<uint64_t>{7}, "FS-2");
         // Present but empty, so the text must contain "RUIDsIgnored":[]. Without this line the
         // member would be missing, as it is in the default result.
         r.RUIDsIgnored.emplace();
         r.FileServerCertificateSha256Thumbprint = kThumbprint;
       }),
       R"({"UIDsToRetrieve":[7],"SessionId":5,"RUIDsIgnored":[],"FileServerName":"FS-2",)"
       R"("FileServerCertificateSha256Thumbprint":")" +
           kThumbprint + R"("})"},
      {"RequestFilesResult", Value(RequestFilesResult(ResultCode::Ok, std::vector<std::string>{})),
       R"({"JsonFiles":[]})"},
      {"RequestChangeListsRequest", Value(RequestChangeListsRequest("Game", "main", 0)),
       "{" + kBranch + "}"},
      {"RequestChangeListsResult",
       Value(RequestChangeListsResult(ResultCode::Ok, std::vector<ChangeList>{}, 0)),
       R"({"ChangeLists":[]})"},
      {"RequestChangeListsResult",
       Value(RequestChangeListsResult(ResultCode::Ok, std::vector<ChangeList>{SampleChangeList(7)},
                                      9)),
       R"({"ChangeLists":[)" + Json(SampleChangeList(7)) + R"(],"HigherCLID":9})"},
      {"RequestChangeListsResult", Value(RequestChangeListsResult(ResultCode::InvalidParameters)),
       R"({"Code":2214592512})"},
  };
}

std::vector<GoldenCase> RefreshAndStashCases() {
  // One entry serves two record types. As a WorkspaceRefreshRepositoryBranchRequestEntry it writes
  // the repository and branch first; converted to a RefreshWorkspaceRepositoryBranchRequest, the
  // same values come out with the branch fragment last.
  WorkspaceRefreshRepositoryBranchRequestEntry entry;
  entry.RepositoryName = "Game";
  entry.BranchName = "main";
  entry.StartCLID = 3;
  entry.FileOpsTimeStamp = 9;
  entry.KnownFileOpIDs = std::vector<uint64_t>{1};
  const std::string entry_json =
      R"({"RepositoryName":"Game","BranchName":"main","StartCLID":3,"FileOpsTimeStamp":9,)"
      R"("KnownFileOpIDs":[1]})";
  // Result for a branch that has more to fetch: the last changelist is 7 and the highest is 9.
  // HasMoreChangeLists is set by hand to agree with that, since nothing here calls HasMore to work
  // it out.
  RefreshWorkspaceRepositoryBranchResult branch;
  branch.ChangeLists =
      RequestChangeListsResult(ResultCode::Ok, std::vector<ChangeList>{SampleChangeList(7)}, 9);
  branch.FileOpsTimeStamp = 9;
  branch.HasMoreChangeLists = true;
  const std::string branch_json =
      R"({"ChangeLists":{"ChangeLists":[)" + Json(SampleChangeList(7)) +
      R"(],"HigherCLID":9},"FileOpsTimeStamp":9,"HasMoreChangeLists":true})";
  const std::string stash = Json(SampleStash());
  // StashResult is present by default with code Ok, hence "StashResult":{}, and the three lists
  // are present and empty. The same text is used twice in the default row, once as the expected
  // JSON and once as the defaults.
  const std::string kRefreshDefaults =
      R"({"RepositoryBranches":[],"StashResult":{},"StashGUIDs":[],"StashesAsJson":[]})";
  return {
      {"WorkspaceRefreshRepositoryBranchRequestEntry", Value(entry), entry_json,
       R"({"KnownFileOpIDs":[]})"},
      {"RefreshWorkspaceRequest", Make<RefreshWorkspaceRequest>([entry](auto& r) {
         // The entry is captured by copy, so the function does not depend on how long the local
         // lives or on when Make runs it. Its list can be appended to at once because the request
         // starts with an empty one.
         r.RepositoryBranches->push_back(entry);
         r.StashTimeStamp = 4;
       }),
       R"({"RepositoryBranches":[)" + entry_json + R"(],"StashTimeStamp":4})",
       R"({"RepositoryBranches":[]})"},
      {"RefreshWorkspaceRepositoryBranchRequest",
       Value(RefreshWorkspaceRepositoryBranchRequest(entry)),
       R"({"StartCLID":3,"FileOpsTimeStamp":9,"KnownFileOpIDs":[1],)" + kBranch + "}"},
      {"RefreshWorkspaceRepositoryBranchResult", Value(branch), branch_json},
      {"RefreshWorkspaceRepositoryBranchResult",
       Value(RefreshWorkspaceRepositoryBranchResult(ResultCode::InvalidRepository)),
       R"({"Code":2164260865})"},
      {"RefreshWorkspaceResult", Make<RefreshWorkspaceResult>(), kRefreshDefaults,
       kRefreshDefaults},
      {"RefreshWorkspaceResult", Make<RefreshWorkspaceResult>([branch](auto& r) {
         r.RepositoryBranches->push_back(branch);
         // A refused branch sits next to one that succeeded. The failure stays in that entry's own
         // Code, and the outer result keeps Ok, so no Code appears at its top level.
         r.RepositoryBranches->push_back(
             RefreshWorkspaceRepositoryBranchResult(ResultCode::InvalidRepository));
         r.StashTimeStamp = 5;
         r.StashesChanged = true;
         // Replaces the default Ok result. Failed is written as 4294967295, the unsigned form of a
         // 32-bit value with all bits set.
         r.StashResult = VorlenResult(ResultCode::Failed);
         r.StashGUIDs->push_back(G);
       }),
       R"({"RepositoryBranches":[)" + branch_json +
           R"(,{"Code":2164260865}],"StashTimeStamp":5,"StashesChanged":true,)"
           R"("StashResult":{"Code":4294967295},"StashGUIDs":[")" +
           G + R"("],"StashesAsJson":[]})",
       kRefreshDefaults},
      {"QueryStashChangedRequest", Value(QueryStashChangedRequest(0)), "{}"},
      {"QueryStashChangedRequest", Value(QueryStashChangedRequest(5)), R"({"TimeStamp":5})"},
      {"QueryStashChangedResult", Make<QueryStashChangedResult>([](auto& r) {
         r.TimeStamp = 5;
         // An empty list of changed stashes is still written, whereas the failed result in the
         // next row has no list at all.
         r.StashGUIDs.emplace();
       }),
       R"({"TimeStamp":5,"StashGUIDs":[]})"},
      {"QueryStashChangedResult", Value(QueryStashChangedResult(ResultCode::Failed)),
       R"({"Code":4294967295})"},
      {"QueryStashRequest", Value(QueryStashRequest(std::vector<std::string>{G})),
       R"({"StashGUIDs":[")" + G + R"("]})"},
      {"QueryStashResult", Make<QueryStashResult>(), R"({"StashesAsJson":[]})",
       R"({"StashesAsJson":[]})"},
      {"QueryStashResult",
       Make<QueryStashResult>([](auto& r) { r.StashesAsJson->push_back("{\n  \"Id\": 1\n}"); }),
       R"({"StashesAsJson":["{\n  \u0022Id\u0022: 1\n}"]})", R"({"StashesAsJson":[]})"},
      {"QuerySubmitStashProgressRequest", Value(QuerySubmitStashProgressRequest(9)),
       R"({"ContractId":9})"},
      {"RequestPullStashFilesRequest",
       Value(RequestPullStashFilesRequest(G, G, std::vector<uint64_t>{5})),
       R"({"StashId":")" + G + R"(","StashRevisionId":")" + G + R"(","WUIDs":[5]})"},
      {"StashChangeListResult", Value(StashChangeListResult(ResultCode::Ok, SampleStash())),
       R"({"NewStashChangeList":)" + stash + "}"},
      {"StashFileTransferContractCompletionRequest",
       Value(StashFileTransferContractCompletionRequest(9, G, ResultCode::Ok, Digests())),
       R"({"ContractId":9,"StashId":")" + G +
           R"(","MD5s":{"17":1267650600228229401496703205376}})"},
      {"StashFileTransferContractCompletionRequest",
       Value(StashFileTransferContractCompletionRequest(9, G, ResultCode::FileTransferError,
                                                        MD5sByUID())),
       R"({"ContractId":9,"StashId":")" + G + R"(","ResultCode":2231369733,"MD5s":{}})"},
      {"SubmitStashRequest", Value(SubmitStashRequest(SampleStash(), true)),
       R"({"Stash":)" + stash + R"(,"ReplaceExistingStash":true})"},
  };
}

// Rows for attachments, access rights and uploads of server settings. The access rows matter most
// to a reader of the wire form: NoAccess and a false ClearCurrentValue are zero values and are
// left out, so a request that sets NoAccess carries just its names. Read, Write and SuperUser
// appear as 1, 3 and 4. MaximumRevisions follows the same rule: 0 is missing, -1 is written.
std::vector<GoldenCase> AttachmentAndAdminCases() {
  // Changelist 13 has an empty list on purpose: its key must survive as "13":[], so that a
  // changelist without attachments can be told from one that was not answered.
  ChangeListAttachmentsById by_id;
  by_id[12] = ChangeListAttachmentList{Attachment()};
  by_id[13] = ChangeListAttachmentList{};
  // Attachments of stashes are keyed by the GUID text, those of changelists by a number that is
  // turned into a string key.
  ChangeListAttachmentMetadata by_stash;
  by_stash[G] = ChangeListAttachmentList{};
  // This map, the OIDC configuration, the file server info and the rules are spliced into their
  // rows through Json, so those rows check the member name and position around them, not the inner
  // layout.
  RepositoryMap map("Game-main");
  map.Entries.push_back({"/", "Game", "main"});
  OIDCConfiguration oidc;
  oidc.Authority = "https://login.example.com";
  FileServerInfo fs;
  fs.Name = "FS-2";
  fs.Endpoints = {"localhost:8669"};
  ServerRules rules;
  // A negative group id as a map key, so that reading the rules back has to accept a signed key.
  rules.AccessPerGroup[-5] = AccessLevel::Admin;
  return {
      {"QueryChangeListAttachmentsChangedRequest",
       Value(QueryChangeListAttachmentsChangedRequest("Game", "main", 5)),
       R"({"TimeStamp":5,)" + kBranch + "}"},
      {"QueryChangeListAttachmentsChangedResult",
       Value(QueryChangeListAttachmentsChangedResult(ResultCode::Ok, 5)),
       R"({"TimeStamp":5,"CLIDs":[]})", R"({"CLIDs":[]})"},
      {"RequestChangeListAttachmentsRequest",
       Value(RequestChangeListAttachmentsRequest("Game", "main", std::vector<uint64_t>{12})),
       R"({"CLIDs":[12],)" + kBranch + "}"},
      {"RequestChangeListAttachmentsResult",
       Value(RequestChangeListAttachmentsResult(ResultCode::Ok, by_id)),
       R"({"Attachments":{"12":[)" + Json(Attachment()) + R"(],"13":[]}})",
       R"({"Attachments":{}})"},
      {"RequestChangeListAttachmentsResult",
       Value(RequestChangeListAttachmentsResult(ResultCode::RequiresReadAccess)),
       R"({"Attachments":{},"Code":2181038089})", R"({"Attachments":{}})"},
      {"RequestPullChangeListAttachmentRequest",
       Value(RequestPullChangeListAttachmentRequest("Game", "main", 12, "notes.txt")),
       R"({"CLID":12,"Key":"notes.txt",)" + kBranch + "}"},
      // A blank key becomes the trimmed, lower-cased file name; `{}` gives an empty key.
      {"SubmitChangeListAttachmentRequest",
       Value(
           SubmitChangeListAttachmentRequest("Game", "main", 12, std::nullopt, "  Notes.TXT ", 0)),
       R"({"CLID":12,"Key":"notes.txt","OriginalFilename":"  Notes.TXT ",)" + kBranch + "}",
       R"({"Key":""})"},
      {"SubmitChangeListAttachmentResult", Make<SubmitChangeListAttachmentResult>(), "{}"},
      {"RequestStashAttachmentsRequest", Value(RequestStashAttachmentsRequest(G)),
       R"({"StashGUID":")" + G + R"("})"},
      {"RequestStashAttachmentsResult",
       Value(RequestStashAttachmentsResult(ResultCode::Ok, by_stash)),
       R"({"Attachments":{")" + G + R"(":[]}})", R"({"Attachments":{}})"},
      {"RequestStashAttachmentsResult",
       Value(RequestStashAttachmentsResult(ResultCode::NoStashAccess, std::nullopt)),
       R"({"Attachments":{},"Code":2298478593})", R"({"Attachments":{}})"},
      {"RequestPullStashAttachmentRequest", Value(RequestPullStashAttachmentRequest(G, "plan.pdf")),
       R"({"StashGUID":")" + G + R"(","Key":"plan.pdf"})"},
      {"SubmitStashAttachmentRequest",
       Value(SubmitStashAttachmentRequest(G, "plan.pdf", "Plan.pdf", 10)),
       R"({"StashGUID":")" + G + R"(","Key":"plan.pdf","OriginalFilename":"Plan.pdf","Size":10})"},
      // Access administration.
      {"SetRepositoryAccessRequest",
       Value(SetRepositoryAccessRequest("Artists", "Game", AccessLevel::NoAccess, false)),
       R"({"GroupName":"Artists","RepositoryName":"Game"})"},
      {"SetBranchAccessRequest",
       Value(SetBranchAccessRequest("Artists", "Game", "main", AccessLevel::Write, true)),
       R"({"GroupName":"Artists",)" + kBranch + R"(,"AccessLvl":3,"ClearCurrentValue":true})"},
      {"SetDirectoryAccessRequest",
       Value(
           SetDirectoryAccessRequest("Artists", "Game", "main", kMaxU64, AccessLevel::Read, false)),
       R"({"GroupName":"Artists",)" + kBranch +
           R"(,"DirectoryUID":18446744073709551615,"AccessLvl":1})"},
      {"SetFileAccessRequest",
       Value(SetFileAccessRequest("Artists", "Game", "main", 77, AccessLevel::SuperUser, false)),
       R"({"GroupName":"Artists",)" + kBranch + R"(,"FUID":77,"AccessLvl":4})"},
      {"SetFileMaximumRevisionsRequest",
       Value(SetFileMaximumRevisionsRequest("Game", "main", 77, 0, false)),
       "{" + kBranch + R"(,"FUID":77})"},
      {"SetFileMaximumRevisionsRequest",
       Value(SetFileMaximumRevisionsRequest("Game", "main", 77, -1, true)),
       "{" + kBranch + R"(,"FUID":77,"MaximumRevisions":-1,"ClearCurrentValue":true})"},
      {"SetFSAccessToRepositoryRequest",
       Value(SetFSAccessToRepositoryRequest("FS-2", "Game", FileServerAccess::NoAccess)),
       R"({"FSName":"FS-2","RepositoryName":"Game"})"},
      {"SetFSAccessToRepositoryRequest",
       Value(SetFSAccessToRepositoryRequest("FS-2", "Game", FileServerAccess::Primary)),
       R"({"FSName":"FS-2","RepositoryName":"Game","Access":3})"},
      // Uploads and hand-overs.
      {"UpdateUserDatabaseRequest",
       Value(WithBranch(UpdateUserDatabaseRequest("{\n  \"Users\": []\n}"))),
       R"({"UserDatabaseJson":"{\n  \u0022Users\u0022: []\n}",)" + kBranch + "}"},
      {"UpdateFileServerDatabaseRequest", Value(WithBranch(UpdateFileServerDatabaseRequest("{}"))),
       R"({"FSDatabaseJson":"{}",)" + kBranch + "}"},
      {"UpdateServerRulesRequest", Value(WithBranch(UpdateServerRulesRequest(rules))),
       R"({"NewRules":)" + Json(rules) + "," + kBranch + "}"},
      {"UpdateFSInfoRequest", Value(UpdateFSInfoRequest(fs)), R"({"FSInfo":)" + Json(fs) + "}"},
      {"UpdateOpenIdConnectConfigurationRequest",
       Value(UpdateOpenIdConnectConfigurationRequest(oidc)),
       R"({"Configuration":)" + Json(oidc) + "}"},
      {"UploadRepositoryMapRequest", Value(UploadRepositoryMapRequest(map, false)),
       R"({"RepositoryMap":)" + Json(map) + "}"},
      {"UploadRepositoryMapRequest", Value(UploadRepositoryMapRequest(map, true)),
       R"({"RepositoryMap":)" + Json(map) + R"(,"Overwrite":true})"},
  };
}

// Runs the rows of the four case functions through ExpectGolden. A further case function has to be
// added to the list in the loop, or its rows are built by nobody and the test still passes.
TEST(TransferRecordsTest, GoldenTextsWriteReadBackAndStartFromTheirDefaults) {
  for (auto cases :
       {LinkAndTransferCases, FileOpsAndPullCases, RefreshAndStashCases, AttachmentAndAdminCases}) {
    // The range-based for keeps the returned vector alive until the loop ends, so the references
    // to its rows stay valid.
    for (const GoldenCase& c : cases()) record_tables::ExpectGolden(c);
  }
}

// Reading matches member names without regard to case, while writing uses the exact names of the
// golden tables. The texts here use lower-case or upper-case names for members that the
// constructors fill, and leave others out to show that those stay absent or zero.
TEST(TransferRecordsTest, ConstructorsBindFromNamesInAnyCase) {
  const auto raise = Read<RaiseEventOnFileServersRequest>(R"({"eventname":"RulesChanged"})");
  EXPECT_EQ(raise.EventName, "RulesChanged");
  EXPECT_FALSE(raise.EventArgument.has_value());
  EXPECT_FALSE(Read<RegisterFSRequest>(R"({"ENDPOINT":"h:1"})").Key.has_value());
  EXPECT_EQ(Read<RequestFileOpsRequest>(R"({"KNOWNIDS":[1]})").KnownIds, std::vector<uint64_t>{1});
  EXPECT_EQ(Read<RequestPullFilesResult>(R"({"uidstoretrieve":[1]})").UIDsToRetrieve,
            std::vector<uint64_t>{1});
  const auto changes = Read<RequestChangeListsRequest>(R"({"startclid":7,"repositoryname":"G"})");
  EXPECT_EQ(changes.StartCLID, 7u);
  EXPECT_EQ(changes.RepositoryName, "G");
  const auto access = Read<SetFSAccessToRepositoryRequest>(
      R"({"fsname":"FS-2","repositoryname":"Game","access":3})");
  EXPECT_EQ(access.FSName, "FS-2");
  // The number 3 becomes Primary, the same number that the golden row writes for it.
  EXPECT_EQ(access.Access, FileServerAccess::Primary);
  EXPECT_EQ(Read<QueryStashChangedRequest>(R"({"timestamp":7})").TimeStamp, 7u);
  const auto pull = Read<RequestPullChangeListAttachmentRequest>(R"({"clid":3,"key":"a.txt"})");
  EXPECT_EQ(pull.CLID, 3u);
  EXPECT_EQ(pull.Key, "a.txt");

  // The constructor derives a blank key from the file name, so a text without Key gets it too.
  const auto upload =
      Read<SubmitChangeListAttachmentRequest>(R"({"clid":3,"originalfilename":" A.TXT "})");
  // " A.TXT " is trimmed and lower-cased to "a.txt" even though the text has no Key.
  EXPECT_EQ(upload.Key, "a.txt");
  // The derived key is written from now on, but OriginalFilename keeps its spaces and capitals:
  // the derivation works on a copy of the name.
  EXPECT_EQ(Json(upload), R"({"CLID":3,"Key":"a.txt","OriginalFilename":" A.TXT "})");
  // An explicit null counts as a blank key as well, so "B" yields "b".
  EXPECT_EQ(Read<SubmitChangeListAttachmentRequest>(R"({"Key":null,"OriginalFilename":"B"})").Key,
            "b");
  // A key that is not blank is kept exactly as given, capitals included. Lower-casing belongs to
  // the derivation and is not applied to keys from the caller.
  const SubmitChangeListAttachmentRequest kept("Game", "main", 3, "Notes.TXT", " notes.txt ", 0);
  EXPECT_EQ(kept.Key, "Notes.TXT");
}

// Three inputs have to be kept apart. A missing member keeps what the constructor set, which may
// be a nonzero number, a name or an empty list. A null empties an optional member even if it has a
// default. A given value replaces the default. Code that uses these records must therefore check
// optionals that a default-built record would always have filled.
TEST(TransferRecordsTest, AbsentMembersKeepTheConstructorsDefaults) {
  const auto initiate = Read<InitiatePushResult>("{}");
  // The golden rows show this default as 10485760, which is 10 * 1024 * 1024 bytes.
  EXPECT_EQ(initiate.DesiredBlockSize, InitiatePushResult::kDefaultBlockSize);
  EXPECT_EQ(initiate.CanReceivedUpToBlockId, 0);
  EXPECT_EQ(initiate.Code, ResultCode::Ok);
  // A block size of 0 is not written, so it reads back as the default.
  EXPECT_EQ(
      Read<InitiatePushResult>(Json(InitiatePushResult(ResultCode::Ok, 0, 0))).DesiredBlockSize,
      InitiatePushResult::kDefaultBlockSize);
  EXPECT_EQ(Read<PushFileTransferBlockResponse>("{}").Code, ResultCode::Ok);

  EXPECT_EQ(Read<FileServerPushContractRequest>("{}").ServerName, "VORLEN");
  // The null wins over the default name, so the member is empty afterwards and not "VORLEN".
  EXPECT_FALSE(Read<FileServerPushContractRequest>(R"({"ServerName":null})").ServerName);
  EXPECT_TRUE(
      Read<FileServerPushContractRequest>(R"({"FilesToTransfer":[]})").FilesToTransfer->empty());
  EXPECT_FALSE(Read<FileServerPushContractRequest>(R"({"FilesToTransfer":null})").FilesToTransfer);
  // Numbers outside the enum are read and kept as they are, not refused or mapped to a known
  // purpose. PushContractFolder has to cope with them, and files such a contract under the
  // repository.
  EXPECT_EQ(Read<FileServerPushContractRequest>(R"({"ContractPurpose":7})").ContractPurpose,
            static_cast<FileTransferContractPurpose>(7));

  // The branch request gets its list from the text only; the entry starts with an empty one.
  const auto branch = Read<RefreshWorkspaceRepositoryBranchRequest>(R"({"startclid":5})");
  EXPECT_EQ(branch.StartCLID, 5u);
  EXPECT_FALSE(branch.KnownFileOpIDs.has_value());
  EXPECT_TRUE(Read<WorkspaceRefreshRepositoryBranchRequestEntry>("{}").KnownFileOpIDs->empty());

  // This list starts out empty and present, so a missing member reads as an empty list, while the
  // null in the next check removes it.
  EXPECT_TRUE(Read<RequestFileOpsResult>("{}").JsonFileOps->empty());
  EXPECT_FALSE(Read<RequestFileOpsResult>(R"({"JsonFileOps":null})").JsonFileOps.has_value());
  EXPECT_FALSE(Read<PushFileTransferBlockRequest>(R"({"Segments":null})").Segments.has_value());
  // Here and in the next two checks the list or map has no default, so a missing member stays
  // absent. Validate can then tell "not sent" from "sent empty", as it does for the WUIDs of a
  // stash pull.
  EXPECT_FALSE(Read<RequestPullStashFilesRequest>("{}").WUIDs.has_value());
  EXPECT_FALSE(Read<StashFileTransferContractCompletionRequest>("{}").MD5s.has_value());
  EXPECT_FALSE(Read<QueryStashChangedResult>("{}").StashGUIDs.has_value());
  // StashResult is present by default, so an explicit null is what makes it absent; the check
  // after it confirms that an empty object leaves it present.
  const auto refresh = Read<RefreshWorkspaceResult>(R"({"StashResult":null})");
  EXPECT_FALSE(refresh.StashResult.has_value());
  EXPECT_TRUE(Read<RefreshWorkspaceResult>("{}").StashResult.has_value());
}

// QueryStashResult carries stashes as JSON texts inside JSON strings. They must come back byte for
// byte and need a second parse to become a StashChangeList. The latter part covers a list of
// optional entries, where null is a legal value to read and write.
TEST(TransferRecordsTest, StoredTextsTravelAsOneString) {
  // The second argument asks for indented output, so the text holds line breaks and quotes, the
  // characters that have to be escaped when it is put into another JSON text.
  auto indented = Utils::SerializeJson(SampleStash(), true);
  ASSERT_TRUE(indented.ok());
  QueryStashResult result;
  result.StashesAsJson->push_back(*indented);
  const auto back = Read<QueryStashResult>(Json(result));
  // Stops the test on a wrong size, because front() on an empty vector is undefined.
  ASSERT_EQ(back.StashesAsJson->size(), 1u);
  EXPECT_EQ(back.StashesAsJson->front(), *indented);
  const auto stash = Utils::DeserializeFromJsonString<StashChangeList>(back.StashesAsJson->front());
  ASSERT_TRUE(stash.has_value());
  EXPECT_EQ(stash->GUID, G);

  // A null entry of a list reads as a null entry, which Validate refuses.
  auto refresh = Read<RefreshWorkspaceRequest>(R"({"RepositoryBranches":[null]})");
  ASSERT_EQ(refresh.RepositoryBranches->size(), 1u);
  EXPECT_FALSE(refresh.RepositoryBranches->front().has_value());
  EXPECT_FALSE(refresh.Validate());
  // The null entry is written back as null and not dropped, so the positions of the other entries
  // in such a list would not shift.
  EXPECT_EQ(Json(refresh), R"({"RepositoryBranches":[null]})");
}

// Reading does no conversion between kinds: one bad value, however deeply nested, fails the read
// as a whole and leaves no partly filled record to use.
TEST(TransferRecordsTest, ValuesOfTheWrongKindFailTheWholeRead) {
  // Keys of the map have to be strings that hold a number, but the values must be bare numbers, so
  // "1" is refused here and the key "x" in the next check.
  EXPECT_FALSE(Reads<RequestPullFilesRequest>(R"({"FilesAndRevisions":{"7":"1"}})"));
  EXPECT_FALSE(Reads<RequestPullFilesRequest>(R"({"FilesAndRevisions":{"x":1}})"));
  EXPECT_FALSE(Reads<StashFileTransferContractCompletionRequest>(R"({"MD5s":{"17":"5"}})"));
  // The bad value sits in a nested result, yet the outer read fails. Codes are unsigned on the
  // wire: Failed is 4294967295, and -1 is not accepted in its place.
  EXPECT_FALSE(Reads<RefreshWorkspaceResult>(R"({"StashResult":{"Code":-1}})"));
  // Enums travel as numbers; the name of a value is refused, even though an unknown number such as
  // 7 is read.
  EXPECT_FALSE(Reads<FileServerPushContractRequest>(R"({"ContractPurpose":"Stash"})"));
  EXPECT_FALSE(Reads<FTFile>(R"({"Revision":-1})"));
  // Terminate is a plain bool with no empty state, so null is an error here, unlike for the
  // optional lists and names above.
  EXPECT_FALSE(Reads<PullFileTransferBlockRequest>(R"({"Terminate":null})"));
  EXPECT_FALSE(Reads<PullFileBlockResponse>(R"({"b":"not base64!"})"));
  EXPECT_FALSE(Reads<SetBranchAccessRequest>(R"({"AccessLvl":1.5})"));
}

// HasMore compares the last id in the list with HigherCLID. With ids 3 and 8 and a highest of 9
// there is more to fetch; with 3 and 9 there is not. A missing or empty list has no last id and
// reports false, which also keeps a caller that loops on HasMore from asking forever.
TEST(TransferRecordsTest, MoreChangeListsFollowWhileTheLastIdIsBelowTheHighest) {
  struct Case {
    std::optional<std::vector<uint64_t>> ids;
    // Signed, while the ids are unsigned 64-bit. In the row with -1 a plain mixed comparison would
    // turn -1 into 18446744073709551615 and find 3 below it, so HasMore must deal with the sign to
    // return false.
    int32_t higher;
    bool more;
  } cases[] = {
      {std::nullopt, 9, false},
      {std::vector<uint64_t>{}, 9, false},
      {std::vector<uint64_t>{3, 8}, 9, true},
      {std::vector<uint64_t>{3, 9}, 9, false},
      {std::vector<uint64_t>{3}, -1, false},
  };
  for (const Case& c : cases) {
    RequestChangeListsResult r;
    r.HigherCLID = c.higher;
    if (c.ids) {
      // Done before the loop so that an empty id vector gives a present, empty list, a different
      // case from the row with no ids at all.
      r.ChangeLists.emplace();
      for (uint64_t id : *c.ids) r.ChangeLists->push_back(SampleChangeList(id));
    }
    EXPECT_EQ(r.HasMore(), c.more) << c.higher;
  }
}

// Rows hold a name, a function that makes a fresh record, and whether Validate accepts it. A
// refused row is usually an accepted one with a single thing changed, so that its verdict points
// to one rule; keep to that when adding rows. Req builds the record from constructor arguments,
// which is why numbers are spelled with their type, as in uint64_t{1}, and absent lists as typed
// empty optionals.
std::vector<ValidateCase> ValidateCases() {
  const auto none = std::nullopt;
  const std::vector<uint64_t> ids{1};
  RevisionsByUID revisions;
  revisions[1] = 1;
  WorkspaceRefreshRepositoryBranchRequestEntry entry;
  entry.RepositoryName = "Game";
  entry.BranchName = "main";
  // Returns a function that makes a refresh request with the given entries. The constructor is
  // bypassed because the rows need a missing list and a null entry. The entries are captured by
  // copy: the parameter is gone by the time the row is run.
  auto refresh_with = [](std::optional<WorkspaceRefreshEntries> entries) {
    return [entries] {
      auto r = std::make_unique<RefreshWorkspaceRequest>();
      r->RepositoryBranches = entries;
      return r;
    };
  };
  WorkspaceRefreshRepositoryBranchRequestEntry no_list = entry;
  // An entry starts with an empty list of known ids, which is valid, so the list has to be removed
  // by hand to get the refused case.
  no_list.KnownFileOpIDs.reset();
  // A default configuration is valid as it stands; the three copies that follow change one field
  // each. The blank claim is accepted, while a clock skew below zero and an authority of 2049
  // characters are refused.
  OIDCConfiguration oidc;
  OIDCConfiguration skew = oidc;
  skew.ClockSkewSeconds = -1;
  OIDCConfiguration long_authority = oidc;
  long_authority.Authority = std::string(2049, 'a');
  OIDCConfiguration blank_claim = oidc;
  blank_claim.UserNameClaim = "   ";
  // A name alone is enough, with no endpoints. Once endpoints are given they are checked: the
  // three characters of "h:1" are refused here, although the same text passes as the Endpoint of a
  // RegisterFSRequest.
  FileServerInfo fs;
  fs.Name = "FS-2";
  FileServerInfo short_endpoint = fs;
  short_endpoint.Endpoints = {"h:1"};
  RepositoryMap map("Game-main");
  map.Entries.push_back({"/", "Game", "main"});
  // Completes the sample stash with the fields that a submission needs on top of those in
  // SampleStash.
  StashChangeList stash = SampleStash();
  stash.User = "anne";
  stash.Workspace = "ws01";
  stash.RepositoryMap = map;
  StashChangeList::Operation op;
  op.Repository = "Game";
  op.Branch = "main";
  op.File = "/a.txt";
  op.WorkspaceFile = "/a.txt";
  op.Op = "add";
  // Copied before the operation is added below, so this one has none. If the two lines were
  // swapped, the row for a stash without operations would hold a valid stash.
  StashChangeList empty_stash = stash;
  stash.StashOperations->push_back(op);
  FileServerPushContractRequest push = StashPush();
  // The stash id ends up as a folder name in PushContractFolder, so a text with ".." and a slash
  // could lead out of the stashes folder. Validate insists on a GUID.
  FileServerPushContractRequest push_bad_guid = push;
  push_bad_guid.StashGUID = "../keys";
  FileServerPushContractRequest push_dotdot = push;
  // Without the stash id this is a push into a repository, where the branch name becomes part of
  // the folder and ".." would step up a level.
  push_dotdot.StashGUID.reset();
  push_dotdot.Branch = "..";
  FileServerPullContractRequest pull;
  pull.ServerName = "VORLEN";
  pull.Repository = "Game";
  pull.Branch = "a/b";
  // Builds a piece in which the two texts can be absent, blank or overlong independently. Both are
  // checked: a good F does not make up for an empty or missing FWR.
  auto named = [](std::optional<std::string> f, std::optional<std::string> fwr) {
    FileStreamBlock::Segment s;
    s.F = std::move(f);
    s.FWR = std::move(fwr);
    s.I = s.C = 1;
    return s;
  };
  // Makes a block request whose list is present. Cancelling excuses a missing list, but not bad
  // pieces in a list that was sent, and the rows built with this helper cover that for both values
  // of cancelled.
  auto block_with = [](bool cancelled, FileStreamSegments segments) {
    return Req<PushFileTransferBlockRequest>(uint64_t{1}, int64_t{0},
                                             std::optional<FileStreamSegments>(std::move(segments)),
                                             false, cancelled);
  };
  // Some neighbouring rows follow different rules. A changelist upload needs a key equal to its
  // file name after trimming and lower-casing, so "notes.txt" fits " Notes.TXT" and "other.txt"
  // does not fit "Notes.txt"; a stash upload may pair any valid key with another name. Changelist
  // 0 is refused for attachments, directory id 0 is accepted. Repository and branch access go up
  // to SuperUser, with Admin refused. Empty lists pass for submitted operations and known ids, but
  // not for file pulls, stash queries or attachment lists.
  return {
      {"register", Req<RegisterFSRequest>(std::string("h:1"), std::optional<VorlenKey>()), true},
      {"register without endpoint",
       Req<RegisterFSRequest>(std::optional<std::string>(), std::optional<VorlenKey>()), false},
      {"register, endpoint of 513",
       Req<RegisterFSRequest>(std::string(513, 'h'), std::optional<VorlenKey>()), false},
      {"stash push", [push] { return std::make_unique<FileServerPushContractRequest>(push); },
       true},
      {"push, stash id not a GUID",
       [push_bad_guid] { return std::make_unique<FileServerPushContractRequest>(push_bad_guid); },
       false},
      {"push to branch ..",
       [push_dotdot] { return std::make_unique<FileServerPushContractRequest>(push_dotdot); },
       false},
      {"pull, branch with a slash",
       [pull] { return std::make_unique<FileServerPullContractRequest>(pull); }, false},
      {"block",
       Req<PushFileTransferBlockRequest>(uint64_t{1}, int64_t{0},
                                         std::optional<FileStreamSegments>(FileStreamSegments{}),
                                         false, false),
       true},
      {"block without pieces",
       Req<PushFileTransferBlockRequest>(uint64_t{1}, int64_t{0},
                                         std::optional<FileStreamSegments>(), false, false),
       false},
      {"cancellation without pieces",
       Req<PushFileTransferBlockRequest>(uint64_t{1}, int64_t{0},
                                         std::optional<FileStreamSegments>(), false, true),
       true},
      {"block, valid piece", block_with(false, {named("a/b.txt", "a/b.txt")}), true},
      {"block, piece without FWR", block_with(false, {named("a/b.txt", std::nullopt)}), false},
      {"block, blank piece", block_with(false, {named("a", "ok"), named(" ", "ok")}), false},
      {"block, piece of 4097", block_with(false, {named(std::string(4097, 'a'), "ok")}), false},
      {"cancellation, bad piece", block_with(true, {named("ok", "")}), false},
      {"cancellation, valid piece", block_with(true, {named("ok", "ok")}), true},
      {"known ids", Req<RequestFileOpsRequest>("Game", "main", ids), true},
      {"known ids null",
       Req<RequestFileOpsRequest>("Game", "main", std::optional<std::vector<uint64_t>>()), false},
      {"submit",
       Req<SubmitFileOperationsRequest>("ws01", "Game", "main", "Fix",
                                        std::vector<FileOperationSubmitInfo>{}),
       true},
      {"submit from workspace ..",
       Req<SubmitFileOperationsRequest>("..", "Game", "main", "Fix",
                                        std::vector<FileOperationSubmitInfo>{}),
       false},
      {"submit, blank description",
       Req<SubmitFileOperationsRequest>("ws01", "Game", "main", " ",
                                        std::vector<FileOperationSubmitInfo>{}),
       false},
      {"submit, no list",
       Req<SubmitFileOperationsRequest>("ws01", "Game", "main", "Fix",
                                        std::optional<std::vector<FileOperationSubmitInfo>>()),
       false},
      {"progress, bad branch", Req<QuerySubmitProgressRequest>("Game", "", uint64_t{1}), false},
      {"pull files", Req<RequestPullFilesRequest>("Game", "main", "FS-2", revisions), true},
      {"pull files, none", Req<RequestPullFilesRequest>("Game", "main", "FS-2", RevisionsByUID()),
       false},
      {"pull files, bad file server",
       Req<RequestPullFilesRequest>("Game", "main", "FS 2", revisions), false},
      {"refresh, empty", refresh_with(WorkspaceRefreshEntries{}), true},
      {"refresh, one entry", refresh_with(WorkspaceRefreshEntries{entry}), true},
      {"refresh, null list", refresh_with(std::nullopt), false},
      {"refresh, null entry", refresh_with(WorkspaceRefreshEntries{std::nullopt}), false},
      {"refresh, entry without ids", refresh_with(WorkspaceRefreshEntries{no_list}), false},
      {"branch refresh without ids",
       Req<RefreshWorkspaceRepositoryBranchRequest>("Game", "main", uint64_t{0}, uint64_t{0},
                                                    std::optional<std::vector<uint64_t>>()),
       false},
      {"changelists", Req<RequestChangeListsRequest>("Game", "main", uint64_t{0}), true},
      {"query stash", Req<QueryStashRequest>(std::vector<std::string>{G}), true},
      {"query stash, none", Req<QueryStashRequest>(std::vector<std::string>{}), false},
      {"query stash, 65 characters",
       Req<QueryStashRequest>(std::vector<std::string>{std::string(65, 'a')}), false},
      {"pull stash files", Req<RequestPullStashFilesRequest>(G, G, ids), true},
      {"pull stash files, no list",
       Req<RequestPullStashFilesRequest>(G, G, std::optional<std::vector<uint64_t>>()), false},
      {"pull stash files, blank revision", Req<RequestPullStashFilesRequest>(G, " ", ids), false},
      {"stash push done",
       Req<StashFileTransferContractCompletionRequest>(uint64_t{1}, G, ResultCode::Ok, MD5sByUID()),
       true},
      // A failed push may report no digests at all: only the stash id is checked.
      {"stash push done, no digests",
       Req<StashFileTransferContractCompletionRequest>(
           uint64_t{1}, G, ResultCode::FileTransferError, std::optional<MD5sByUID>()),
       true},
      {"stash push done, id not a GUID",
       Req<StashFileTransferContractCompletionRequest>(uint64_t{1}, std::string("x"),
                                                       ResultCode::Ok, MD5sByUID()),
       false},
      {"submit stash", Req<SubmitStashRequest>(stash, false), true},
      {"submit stash without operations", Req<SubmitStashRequest>(empty_stash, false), false},
      {"submit stash without stash",
       Req<SubmitStashRequest>(std::optional<StashChangeList>(), false), false},
      {"list attachments", Req<RequestChangeListAttachmentsRequest>("Game", "main", ids), true},
      {"list attachments, empty",
       Req<RequestChangeListAttachmentsRequest>("Game", "main", std::vector<uint64_t>{}), false},
      {"list attachments, no list",
       Req<RequestChangeListAttachmentsRequest>("Game", "main",
                                                std::optional<std::vector<uint64_t>>()),
       false},
      {"download",
       Req<RequestPullChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "a.txt"), true},
      {"download of changelist 0",
       Req<RequestPullChangeListAttachmentRequest>("Game", "main", uint64_t{0}, "a.txt"), false},
      {"download ../a",
       Req<RequestPullChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "../a"), false},
      {"upload",
       Req<SubmitChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "notes.txt",
                                              " Notes.TXT", int64_t{0}),
       true},
      {"upload, key and name differ",
       Req<SubmitChangeListAttachmentRequest>("Game", "main", uint64_t{3}, "other.txt", "Notes.txt",
                                              int64_t{0}),
       false},
      {"upload, negative size",
       Req<SubmitChangeListAttachmentRequest>("Game", "main", uint64_t{3}, none, "Notes.txt",
                                              int64_t{-1}),
       false},
      {"upload of changelist 0",
       Req<SubmitChangeListAttachmentRequest>("Game", "main", uint64_t{0}, none, "Notes.txt",
                                              int64_t{0}),
       false},
      {"upload, reserved name",
       Req<SubmitChangeListAttachmentRequest>("Game", "main", uint64_t{3}, none, "nul.txt",
                                              int64_t{0}),
       false},
      {"stash attachments", Req<RequestStashAttachmentsRequest>(G), true},
      {"stash attachments, 65 characters",
       Req<RequestStashAttachmentsRequest>(std::string(65, 'a')), false},
      {"stash download", Req<RequestPullStashAttachmentRequest>(G, "plan.pdf"), true},
      {"stash download, key with a colon", Req<RequestPullStashAttachmentRequest>(G, "a:b"), false},
      {"stash upload, key differs from the name",
       Req<SubmitStashAttachmentRequest>(G, "plan.pdf", "Other.pdf", int64_t{1}), true},
      {"stash upload, upper-case key",
       Req<SubmitStashAttachmentRequest>(G, "PLAN.PDF", "Plan.pdf", int64_t{1}), true},
      {"stash upload, negative size",
       Req<SubmitStashAttachmentRequest>(G, "plan.pdf", "Plan.pdf", int64_t{-1}), false},
      {"stash upload, no key and no name",
       Req<SubmitStashAttachmentRequest>(G, none, none, int64_t{0}), false},
      {"stash upload into a stash that is not a GUID",
       Req<SubmitStashAttachmentRequest>(std::string("../s"), "a", "a", int64_t{0}), false},
      {"repository access",
       Req<SetRepositoryAccessRequest>("Artists", "Game", AccessLevel::SuperUser, false), true},
      {"repository access Admin",
       Req<SetRepositoryAccessRequest>("Artists", "Game", AccessLevel::Admin, false), false},
      {"repository access -1",
       Req<SetRepositoryAccessRequest>("Artists", "Game", static_cast<AccessLevel>(-1), false),
       false},
      {"branch access Admin",
       Req<SetBranchAccessRequest>("Artists", "Game", "main", AccessLevel::Admin, false), false},
      {"branch access without branch",
       Req<SetBranchAccessRequest>("Artists", "Game", none, AccessLevel::Read, false), false},
      {"directory access",
       Req<SetDirectoryAccessRequest>("Artists", "Game", "main", uint64_t{0}, AccessLevel::Read,
                                      false),
       true},
      {"file access, short group",
       Req<SetFileAccessRequest>("Art", "Game", "main", uint64_t{1}, AccessLevel::Read, false),
       false},
      {"revision limit, any number",
       Req<SetFileMaximumRevisionsRequest>("Game", "dev", uint64_t{1}, int32_t{-7}, false), true},
      {"file-server access Primary",
       Req<SetFSAccessToRepositoryRequest>("FS-2", "Game", FileServerAccess::Primary), true},
      {"file-server access 4",
       Req<SetFSAccessToRepositoryRequest>("FS-2", "Game", static_cast<FileServerAccess>(4)),
       false},
      {"user database hand-over", Req<UpdateUserDatabaseRequest>(std::string("{}")), false},
      {"file server info", Req<UpdateFSInfoRequest>(fs), true},
      {"file server info, endpoint of 3", Req<UpdateFSInfoRequest>(short_endpoint), false},
      {"file server info absent", Req<UpdateFSInfoRequest>(std::optional<FileServerInfo>()), false},
      {"oidc", Req<UpdateOpenIdConnectConfigurationRequest>(oidc), true},
      {"oidc, blank claim", Req<UpdateOpenIdConnectConfigurationRequest>(blank_claim), true},
      {"oidc, negative skew", Req<UpdateOpenIdConnectConfigurationRequest>(skew), false},
      {"oidc, authority of 2049", Req<UpdateOpenIdConnectConfigurationRequest>(long_authority),
       false},
      {"repository map", Req<UploadRepositoryMapRequest>(map, false), true},
      {"repository map without entries",
       Req<UploadRepositoryMapRequest>(RepositoryMap("Game-main"), false), false},
  };
}

// Runs the Validate rows, then checks a side effect that a true or false verdict cannot show:
// Validate may change the record it is called on.
TEST(TransferRecordsTest, ValidateTable) {
  for (const ValidateCase& c : ValidateCases()) record_tables::ExpectValidate(c);
  // A blank stash-attachment key takes the file name unchanged, and is written from then on.
  SubmitStashAttachmentRequest upload(G, std::nullopt, " Plan.PDF", 0);
  // This call fills in the key, so it has to come before the key is read. Changelist uploads
  // differ twice: they derive the key in the constructor, and they trim and lower-case it.
  EXPECT_TRUE(upload.Validate());
  // The leading space and the capitals are still there, since the name is copied without any
  // clean-up.
  EXPECT_EQ(upload.Key, " Plan.PDF");
}

// PushContractFolder picks the folder from purpose, stash id and names. A stash id outranks the
// RepositoryFile purpose and leads to the stash's folder; stash metadata without an id has no
// folder and is refused; an unknown purpose such as 7 falls back to the repository. Metadata
// folders end with a slash because a key is appended to them, the other folders do not.
TEST(TransferRecordsTest, PushContentIsFiledByPurpose) {
  struct Case {
    FileTransferContractPurpose purpose;
    std::optional<std::string> stash;
    const char* folder;  // null: refused
  } cases[] = {
      {FileTransferContractPurpose::RepositoryFile, std::nullopt, "vorlen/repos/game/main"},
      {FileTransferContractPurpose::RepositoryFile, G,
       "vorlen/stashes/0f8fad5b-d9cb-469f-a165-70867728950e"},
      {FileTransferContractPurpose::ChangeListMetadata, std::nullopt,
       "vorlen/metadata/game/main/cl/12/"},
      {FileTransferContractPurpose::StashMetadata, G,
       "vorlen/stashes/0f8fad5b-d9cb-469f-a165-70867728950e/attachments/"},
      {FileTransferContractPurpose::StashMetadata, std::nullopt, nullptr},
      {static_cast<FileTransferContractPurpose>(7), std::nullopt, "vorlen/repos/game/main"},
      {FileTransferContractPurpose::Stash, std::string("../../etc"), nullptr},
  };
  for (const Case& c : cases) {
    // Adds the purpose number to failure messages, since the rows share one loop body. Two rows
    // have the same purpose and differ in the stash id.
    SCOPED_TRACE(static_cast<int>(c.purpose));
    FileServerPushContractRequest contract;
    contract.Repository = "Game";
    // Capitals here and in the repository name show that the folder is lower-cased: "Game" and
    // "Main" become game/main. The leading "vorlen" comes from the contract's default server name.
    contract.Branch = "Main";
    // Set for every row, but it appears in the path for changelist metadata alone, as cl/12/.
    contract.ChangeListId = 12;
    contract.ContractPurpose = c.purpose;
    contract.StashGUID = c.stash;
    const auto folder = PushContractFolder(contract);
    if (c.folder == nullptr) {
      EXPECT_FALSE(folder.ok());
    } else {
      // Has to stop the test on failure, because the next line dereferences the result, and that
      // needs a value. The status message then says why the folder was refused.
      ASSERT_TRUE(folder.ok()) << folder.status().message();
      EXPECT_EQ(*folder, c.folder);
    }
  }
  // Names that cannot be one folder level: a step up, either kind of slash, nothing at all, and a
  // trailing dot, which Windows drops, so that "x." and "x" would end up as the same folder. With
  // no stash id set, these go down the repository path, where the branch is used.
  for (const char* bad : {"..", "a/b", "a\\b", "", "x."}) {
    FileServerPushContractRequest contract;
    contract.Repository = "Game";
    contract.Branch = bad;
    EXPECT_FALSE(PushContractFolder(contract).ok()) << bad;
  }
}

// Storage paths must come out the same for the upload and for a later download, whatever case the
// caller used, so the names and keys are lower-cased as the path is built.
TEST(TransferRecordsTest, AttachmentsAreStoredUnderLowerCasedPaths) {
  EXPECT_EQ(ChangeListAttachmentStoragePath("VORLEN", "Game", "Main", 12, "notes.txt"),
            "vorlen/metadata/game/main/cl/12/notes.txt");
  // The record may hold "Plan.pdf" as its key, since Validate does not change the case of stash
  // keys; the path is where it becomes plan.pdf. Two stash keys that differ in case alone
  // therefore share one stored file.
  EXPECT_EQ(StashAttachmentStoragePath("VORLEN", G, "Plan.pdf"),
            "vorlen/stashes/" + G + "/attachments/plan.pdf");
  // The stored path is the push folder of the upload followed by the key.
  FileServerPushContractRequest upload;
  upload.Repository = "Game";
  upload.Branch = "Main";
  upload.ContractPurpose = FileTransferContractPurpose::ChangeListMetadata;
  upload.ChangeListId = 12;
  // Ties two separate functions together: one decides where a push is filed, the other where the
  // attachment is looked up. If either changed its layout alone, uploaded attachments would no
  // longer be found. No separator is added, as the folder already ends with a slash.
  EXPECT_EQ(*PushContractFolder(upload) + "notes.txt",
            ChangeListAttachmentStoragePath("VORLEN", "Game", "Main", 12, "notes.txt"));
  // The UID is computed from the finished path text, so a change in the path's layout or case
  // would also give stored attachments different UIDs.
  EXPECT_EQ(Utils::GenerateUID(StashAttachmentStoragePath("VORLEN", G, "a")),
            Utils::GenerateUID("vorlen/stashes/" + G + "/attachments/a"));

  // Blanks and tabs are trimmed at both ends, then the rest is lower-cased.
  EXPECT_EQ(AttachmentKeyOf("  Notes.TXT \t"), "notes.txt");
  // Trimming and lower-casing go beyond ASCII: the no-break space in front and the em space at the
  // end are removed, and the accented capitals become lower-case letters. A byte-wise tolower
  // would leave all of these as they are.
  EXPECT_EQ(AttachmentKeyOf("\u00A0\u00C9T\u00C9.doc\u2003"), "\u00E9t\u00E9.doc");
  // Nothing but blanks gives an empty key and not an error, so it is left to Validate to refuse an
  // upload that has neither a key nor a usable name.
  EXPECT_EQ(AttachmentKeyOf("   "), "");
}

}  // namespace
}  // namespace vscm
