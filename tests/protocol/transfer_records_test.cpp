// The wire form of the request and result records from Q to W and of the file-transfer
// messages: one golden table through the envelope registry, then each family's own reading
// rules, the Validate table and the folder and path mappings of transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/auth.h"
#include "foundation/uid.h"
#include "protocol/access_admin_records.h"
#include "protocol/attachment_records.h"
#include "protocol/block_transfer_records.h"
#include "protocol/change_list_history_records.h"
#include "protocol/file_ops_query_records.h"
#include "protocol/file_server_link_records.h"
#include "protocol/pull_records.h"
#include "protocol/refresh_records.h"
#include "protocol/stash_records.h"
#include "protocol/transfer_contract_records.h"
#include "protocol/upload_records.h"
#include "tests/support/golden_records.h"

namespace vscm {
namespace {

using golden::GoldenCase;
using golden::Json;
using golden::Make;
using golden::Read;
using golden::Reads;
using golden::Value;

// Used wherever a record wants a stash or revision GUID. The expected texts join it in by name, so
// the value can change without touching them.
const std::string G = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The parentheses matter: braces would pick the initializer-list constructor and give a
// two-character string instead of 64 times A, which is the length of a SHA-256 digest in
// hexadecimal.
const std::string kThumbprint(64, 'A');
// The largest 64-bit value shows that ids, time stamps and map keys keep every digit. A writer
// that went through double would round it to 18446744073709551616.
constexpr uint64_t kMaxU64 = 18446744073709551615u;

// The bytes appear in JSON as Base64: {1, 2, 3} becomes "AQID" and {1} becomes "AQ==".
VorlenKey Key(std::vector<uint8_t> bytes) {
  VorlenKey key;
  key.DerivedBytes = std::move(bytes);
  return key;
}

FTFile File(std::string name, uint64_t fuid, uint32_t revision, int64_t size) {
  FTFile f;
  f.Filename = std::move(name);
  f.FUID = fuid;
  f.Revision = revision;
  f.Size = size;
  return f;
}

// A stash push that leaves ServerName and ContractPurpose alone: the first is still written, with
// its default "VORLEN", and the second is omitted. One row spells out the full text; the rows that
// carry this contract inside a result build theirs with Json, so a new field here needs one
// literal changed.
FileServerPushContractRequest StashPush() {
  FileServerPushContractRequest c;
  c.StashGUID = G;
  c.Id = 9;
  c.Username = "ann";
  c.Token = 5;
  c.Repository = "Stash";
  c.Branch = "Stash";
  // The list can be dereferenced at once because a new request already holds an empty one, as its
  // text read from {} shows.
  c.FilesToTransfer->push_back(File("/art/hero.png", 77, 4294967295u, 0));
  c.FSName = "FS-DEFAULT";
  c.TransferKey = Key({1, 2, 3});
  c.ClientCertificateSha256Thumbprint = kThumbprint;
  return c;
}

// The arguments follow the order of the JSON members, and zeros are not written: Piece("a", 0, 1,
// 1, 0, 3) gives F, I, C and DS, without R and DP. The neighbouring integers convert into one
// another silently, so a swapped pair would still compile.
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

// Rows embed this through Json, so they check where a change list sits in its envelope and not the
// change list's own text.
ChangeList SampleChangeList(uint64_t id) {
  ChangeList cl;
  cl.Id = id;
  cl.D = "Fix";
  return cl;
}

StashChangeList SampleStash() {
  StashChangeList s;
  s.GUID = G;
  s.Description = "Half done";
  s.Owners = {5};
  return s;
}

// The 12 matches the map key under which the attachment is filed in the by_id sample.
ChangeListAttachment Attachment() {
  ChangeListAttachment a;
  a.CLID = 12;
  a.Key = "notes.txt";
  a.OriginalFilename = "Notes.txt";
  a.Size = 4;
  return a;
}

MD5sByUID Digests() {
  MD5sByUID md5s;
  // The cast has to come before the shift, since an int cannot be shifted by 100 bits. The result,
  // 1267650600228229401496703205376, does not fit in 64 bits and is expected as a bare JSON number
  // with all its digits, under the string key "17".
  md5s[17] = static_cast<UInt128>(1) << 100;
  return md5s;
}

// Sets the branch members on requests whose constructor in these rows takes the payload alone. The
// request is taken by value and returned, so a temporary can be passed in and used directly as a
// row's value.
template <class T>
T WithBranch(T request) {
  request.RepositoryName = "Game";
  request.BranchName = "main";
  return request;
}

// A fragment without braces or outer commas, which the rows add themselves. Its place depends on
// the record: after the request's own members in QueryFileOpsChangedRequest, but between GroupName
// and AccessLvl in SetBranchAccessRequest.
const std::string kBranch = R"("RepositoryName":"Game","BranchName":"main")";

// A row gives the registered type name, a value, the exact text it must write and, where needed,
// the text that an empty object gives once read. That last text matters for types that start with
// empty lists: {} then comes back with members such as "Segments":[].
std::vector<GoldenCase> LinkAndTransferCases() {
  const std::string push = Json(StashPush());
  FileServerAuthPush auth_push;
  auth_push.ContractId = 9;
  auth_push.User = "ann";
  auth_push.Token = "push";
  FileServerAuthPull auth_pull;
  auth_pull.User = "FS-2";
  auth_pull.Token = "pull";
  // The counterpart of StashPush: ContractPurpose is not at its default here and is written as 2,
  // while the unset GUID, user name, token and key are missing from the text. Together the two
  // rows cover both the written and the omitted form of these members.
  FileServerPushContractRequest cl_push;
  cl_push.Id = 10;
  cl_push.Repository = "Game";
  cl_push.Branch = "main";
  cl_push.ContractPurpose = FileTransferContractPurpose::ChangeListMetadata;
  cl_push.ChangeListId = 12;
  cl_push.FilesToTransfer->push_back(File("notes.txt", 3, 1, 4));
  FileServerPullContractRequest pull;
  // Assigning a whole vector replaces the empty list the request starts with. The second id would
  // lose its last digits if numbers were read as double.
  pull.Files = std::vector<uint64_t>{5, kMaxU64};
  pull.Id = 3;
  pull.Username = "ann";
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
         // Data is written as Base64, and zero or false members are dropped, which is why
         // LastBlock and BlockId are set to values that show.
         b.Data = Bytes{1, 2, 3};
         b.DataUsed = 3;
         b.LastBlock = true;
         b.BlockId = 2;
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
         // The code is set on a default-built response, and the text puts Code after the record's
         // own members. The same order holds in the other results of these tables that carry a
         // code.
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
         // A quarter has an exact binary form, so the float is written as 0.25. A value such as
         // 0.1 would make the expected text depend on how floats are rounded.
         r.WaitForFSProgress = 0.25f;
       }),
       R"({"Segments":[],"WaitForFSProgress":0.25,"Code":2231369741})", R"({"Segments":[]})"},
      {"PullFileBlockResponse", Make<PullFileBlockResponse>([](auto& r) {
         // The value must be created before it can be written; once created, it writes its own
         // empty Segments list.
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

// Covers file operation queries, submits, pulls and change list requests. Several types appear
// twice, once with defaults and once with values, to show what is omitted: a time stamp of 0
// leaves only the branch members, while the largest one is written in full.
std::vector<GoldenCase> FileOpsAndPullCases() {
  // The row embeds this entry through Json, so its own text is not spelled out here.
  FileOperationSubmitInfo info;
  info.OperationId = 4;
  info.Revision = 2;
  info.FileSize = 10;
  RevisionsByUID revisions;
  // The larger key is expected first in the JSON, "18446744073709551615" before "7", so the map is
  // not written in numeric order. Replacing it with a numerically sorted map would break this row.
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
         // The contract and the id are set on a default result, which already holds an empty
         // IgnoredFileOpIds. That list is written even when empty, so it stands between the two in
         // the expected text.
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
         // This assignment replaces the whole result, so it has to come first; after the next two
         // lines it would wipe what they set.
         r = RequestPullFilesResult(ResultCode::Ok, 5, std::vector<uint64_t>{7}, "FS-2");
         // Creates an empty list, which is written as []. A default result has no list here and
         // writes nothing, so the two states stay apart on the wire.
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

// Smaller records are built and spelled out first, then reused inside the larger ones. The entry
// text and the branch text each have a row of their own, so if one of them changes, its own row
// fails along with those that contain it.
std::vector<GoldenCase> RefreshAndStashCases() {
  WorkspaceRefreshRepositoryBranchRequestEntry entry;
  entry.RepositoryName = "Game";
  entry.BranchName = "main";
  entry.StartCLID = 3;
  entry.FileOpsTimeStamp = 9;
  entry.KnownFileOpIDs = std::vector<uint64_t>{1};
  // The entry writes the branch names first. A RefreshWorkspaceRepositoryBranchRequest built from
  // the same entry writes them last, so this text cannot be reused for that row.
  const std::string entry_json =
      R"({"RepositoryName":"Game","BranchName":"main","StartCLID":3,"FileOpsTimeStamp":9,)"
      R"("KnownFileOpIDs":[1]})";
  RefreshWorkspaceRepositoryBranchResult branch;
  // ChangeLists is itself a result that holds a list of the same name, hence the doubled member in
  // the text. Its Ok code is not written, and the 9 appears as the inner HigherCLID.
  branch.ChangeLists =
      RequestChangeListsResult(ResultCode::Ok, std::vector<ChangeList>{SampleChangeList(7)}, 9);
  branch.FileOpsTimeStamp = 9;
  branch.HasMoreChangeLists = true;
  const std::string branch_json =
      R"({"ChangeLists":{"ChangeLists":[)" + Json(SampleChangeList(7)) +
      R"(],"HigherCLID":9},"FileOpsTimeStamp":9,"HasMoreChangeLists":true})";
  const std::string stash = Json(SampleStash());
  // A default result already holds three empty lists and a nested result, and all four are
  // written; the nested Ok result becomes {}. The same text serves as the written form of a
  // default value and as what reading {} gives.
  const std::string kRefreshDefaults =
      R"({"RepositoryBranches":[],"StashResult":{},"StashGUIDs":[],"StashesAsJson":[]})";
  return {
      {"WorkspaceRefreshRepositoryBranchRequestEntry", Value(entry), entry_json,
       R"({"KnownFileOpIDs":[]})"},
      {"RefreshWorkspaceRequest", Make<RefreshWorkspaceRequest>([entry](auto& r) {
         // The entry is captured by value, so the lambda does not depend on the local variable
         // still existing when it runs.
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
         // A good branch and a failed one share the answer. The failed one shrinks to its Code, so
         // one bad repository does not stop the others from being reported.
         r.RepositoryBranches->push_back(
             RefreshWorkspaceRepositoryBranchResult(ResultCode::InvalidRepository));
         r.StashTimeStamp = 5;
         r.StashesChanged = true;
         // This code belongs to the stash part alone. The outer result stays Ok, and so the text
         // has no Code at its top level.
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
         // A present but empty list is written as [], whereas the failed result in the next row
         // has no list and writes its Code alone.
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

// Covers attachments, access rules and uploads. Attachment results turn a missing map into an
// empty one: even a refusal built from a code alone, or from nullopt, writes "Attachments":{}.
std::vector<GoldenCase> AttachmentAndAdminCases() {
  ChangeListAttachmentsById by_id;
  by_id[12] = ChangeListAttachmentList{Attachment()};
  // A change list without attachments keeps its entry and is written as "13":[], so the receiver
  // can tell it from one that was not answered for. The numeric ids become string keys.
  by_id[13] = ChangeListAttachmentList{};
  ChangeListAttachmentMetadata by_stash;
  by_stash[G] = ChangeListAttachmentList{};
  // The same map goes out with Overwrite false and true; only true appears in the text.
  RepositoryMap map("Game-main");
  map.Entries.push_back({"/", "Game", "main"});
  OIDCConfiguration oidc;
  oidc.Authority = "https://login.example.com";
  FileServerInfo fs;
  fs.Name = "FS-2";
  fs.Endpoints = {"localhost:8669"};
  // The rules, like the map, the file server and the OpenID Connect settings, are compared through
  // Json, so these rows check the member that carries them and not their content.
  ServerRules rules;
  rules.AccessPerGroup[-5] = AccessLevel::Admin;
  // Some omitted values carry meaning. NoAccess and a maximum of 0 revisions are left out, and the
  // reader gets them back as defaults, so the request to deny access holds just the names. A
  // maximum of -1 is written, as is ClearCurrentValue when true.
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

// Runs the rows of the four tables through the same check, so a record type needs a row and no
// test of its own.
TEST(TransferRecordsTest, GoldenTextsWriteReadBackAndStartFromTheirDefaults) {
  // The list holds pointers to functions of one signature. A new table must be added here, or its
  // rows are compiled but not run.
  for (auto cases :
       {LinkAndTransferCases, FileOpsAndPullCases, RefreshAndStashCases, AttachmentAndAdminCases}) {
    // The table is built by this call, after the file's string constants have been initialised,
    // and the temporary vector lives until the loop ends, so the reference stays valid.
    for (const GoldenCase& c : cases()) golden::ExpectGolden(c);
  }
}

}  // namespace
}  // namespace vscm
