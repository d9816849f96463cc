// The helper's contract set carries the engine's and the protocol's records in their stored
// form; these tables check that form as the helper set answers for it, with the conventions
// every record of the set follows: defaults left out, case-blind names, strict kinds, the two
// 128-bit forms and unsigned result codes.
#include <gtest/gtest.h>

#include "foundation/crypto/certificate_reference.h"
#include "helper/records/undo_revision_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/workspace_cl.h"
#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;
using testing::WriteJson;

// All 128 bits set, which is 2^128 - 1, or 340282366920938463463374607431768211455 in decimal. It
// shows that the text form keeps every digit at the top of the range.
constexpr UInt128 kMaxMD5 = ~UInt128{0};

// A move record with every member away from its default, so that all four appear wherever it is
// nested. It is used both as MD and as MS below.
ChangeList::MoveInformation Move() {
  ChangeList::MoveInformation m;
  m.Branch = "main";
  m.File = "/b.txt";
  m.UID = 2;
  m.Revision = 4;
  return m;
}

// Fills each record and fixes its exact text, then relies on the shared check for reading back and
// for {}. Most members get values other than their defaults, since a default would be left out and
// its name and position would go unchecked.
TEST(ReusedRecordsTest, GoldenTable) {
  helper_golden::ExpectGoldenTable({
      Golden<ChangeList>(
          "ChangeList",
          [](ChangeList& cl) {
            // The interned values are written as ordinary strings, so the text shows nothing of
            // the interning.
            cl.R = RepositoryStrings::Intern("Game");
            cl.B = BranchStrings::Intern("main");
            cl.U = UserStrings::Intern("ann");
            cl.W = WorkspaceStrings::Intern("ws1");
            cl.D = "fix";
            // This is larger than 2^53, beyond which a double no longer holds every whole number,
            // so it has to pass through as an integer to come back exact.
            cl.T = 638000000000000000;
            ChangeList::Operation op;
            // The verb of a changelist operation goes through a converter and is lower case in the
            // text. The converter refuses words it does not know, as a later test shows with
            // "Add".
            op.Op = OpStringConverter::Verb("delete");
            op.Obliterate = true;
            op.F = "/a.txt";
            // The largest unsigned 64-bit value, written here as a bare number. The 128-bit MD5 of
            // the same operation is written in quotes.
            op.RUID = 18446744073709551615ull;
            op.R = 3;
            op.MD = Move();
            op.FS = 10;
            op.MD5 = kMaxMD5;
            cl.O->push_back(op);
            cl.Id = 9;
          },
          R"({"R":"Game","B":"main","U":"ann","W":"ws1","D":"fix","T":638000000000000000,)"
          R"("O":[{"Op":"delete","Obliterate":true,"F":"/a.txt","RUID":18446744073709551615,)"
          R"("R":3,"MD":{"Branch":"main","File":"/b.txt","UID":2,"Revision":4},"FS":10,)"
          R"("MD5":"340282366920938463463374607431768211455"}],"Id":9})",
          R"({"O":[]})"),
      Golden<ChangeList::Operation>(
          "WorkspaceHelperChangeListOperation",
          [](ChangeList::Operation& op) {
            op.Op = OpStringConverter::Verb("add");
            op.MS = Move();
            op.MD5 = 1;
          },
          R"({"Op":"add","MS":{"Branch":"main","File":"/b.txt","UID":2,"Revision":4},"MD5":"1"})"),
      Golden<ChangeList::MoveInformation>(
          "MoveInformation", [](auto& m) { m = Move(); },
          R"({"Branch":"main","File":"/b.txt","UID":2,"Revision":4})"),
      Golden<FileOperation>(
          "FileOperation",
          [](FileOperation& op) {
            // The text shows where the arguments land: Repo, B, RL, W, F, RUID, Op and R, in that
            // order. Op is plain text in this record, so "Edit" keeps its capital letter, unlike
            // the verb of a changelist operation.
            op = FileOperation("Game", "main", 11, "ws1", "/a.txt", 77, "Edit", 3);
            op.SID = 5;
            op.U = "ann";
            op.Obliterate = true;
            op.MS = Move();
            // The size is signed, so -1 is written as it is; only zero would be left out.
            op.FS = -1;
            op.MD5 = 1;
          },
          R"({"SID":5,"U":"ann","W":"ws1","Repo":"Game","B":"main","RL":11,"Op":"Edit",)"
          R"("Obliterate":true,"F":"/a.txt","RUID":77,"R":3,)"
          R"("MS":{"Branch":"main","File":"/b.txt","UID":2,"Revision":4},"FS":-1,"MD5":"1"})"),
      Golden<StashChangeList>(
          "StashChangeList",
          [](StashChangeList& s) {
            s.IsLocal = true;
            // The name is worked out from the id, so 7 gives "ST-7" in the text although no name
            // is assigned here.
            s.Id = 7;
            s.Description = "d";
            s.User = "ann";
            s.Workspace = "ws1";
            s.Timestamp = 5;
            s.GUID = "g";
            s.StashBinding = "b";
            StashChangeList::Operation op;
            op.Repository = "Game";
            op.WUID = 18446744073709551615ull;
            op.Op = "edit";
            op.MD5 = 12;
            s.StashOperations->push_back(op);
            s.RepositoryMap = RepositoryMap("Game-main");
            // The three values of an entry are the workspace path, the repository and the branch,
            // in the order in which they are written.
            s.RepositoryMap->Entries.push_back({"/", "Game", "main"});
            s.Owners = {-5};
            // Hash uses the quoted 128-bit form too, so 2 is written as "2".
            s.Hash = 2;
            // One earlier revision brings NumRevisions to 2, as the stash counts itself. The
            // earlier one has none of its own and gives 1; its id is zero, so it has no name in
            // the text.
            s.PreviousRevisions->emplace_back();
          },
          R"({"IsLocal":true,"NumRevisions":2,"Id":7,"Name":"ST-7","Description":"d",)"
          R"("User":"ann","Workspace":"ws1","Timestamp":5,"GUID":"g","StashBinding":"b",)"
          R"("StashOperations":[{"Repository":"Game","WUID":18446744073709551615,"Op":"edit",)"
          R"("MD5":"12"}],"RepositoryMap":{"Name":"Game-main","Entries":[{"WorkspacePath":"/",)"
          R"("Repository":"Game","Branch":"main"}]},"Owners":[-5],"Reviewers":[],"Hash":"2",)"
          R"("PreviousRevisions":[{"NumRevisions":1,"StashOperations":[],"Owners":[],)"
          R"("Reviewers":[],"PreviousRevisions":[]}]})",
          R"({"NumRevisions":1,"StashOperations":[],"Owners":[],"Reviewers":[],)"
          R"("PreviousRevisions":[]})"),
      Golden<WorkspaceCL>(
          "WorkspaceCL",
          [](WorkspaceCL& cl) {
            // The name again follows the id: 12 gives "CL-12", while the record read from {} has
            // id 0 and is called "default".
            cl.Id = 12;
            cl.Date = "2026-12-19";
            cl.RevisionCount = 2;
            cl.RevisionStashGUID = "r";
            cl.FilesByWUID = {5, 18446744073709551615ull};
            cl.Description = "d";
            cl.Timestamp = 638000000000000000;
            cl.User = "ann";
            // Both values replace the GUIDs made by the constructor, so this text can be compared
            // exactly. The record read from {} keeps fresh ones and needs the placeholders.
            cl.GUID = "g1";
            cl.StashBinding = "g2";
          },
          R"({"Id":12,"Name":"CL-12","Date":"2026-12-19","RevisionCount":2,)"
          R"("RevisionStashGUID":"r","FilesByWUID":[5,18446744073709551615],"Description":"d",)"
          R"("Timestamp":638000000000000000,"User":"ann","GUID":"g1","StashBinding":"g2"})",
          R"({"Name":"default","FilesByWUID":[],"GUID":"<guid>","StashBinding":"<guid>"})"),
      Golden<RepositoryMap>(
          "RepositoryMap",
          [](RepositoryMap& m) {
            m.Name = "Game-main";
            m.Custom = true;
            m.Entries.emplace_back();
          },
          R"({"Name":"Game-main","Custom":true,"Entries":[{}]})", R"({"Entries":[]})"),
      Golden<RepositoryMap::Entry>(
          "WorkspaceHelperRepositoryMapEntry",
          [](auto& e) {
            e = {"/src", "Game", "dev"};
          },
          R"({"WorkspacePath":"/src","Repository":"Game","Branch":"dev"})"),
      Golden<CertificateReference>(
          "CertificateReference",
          [](CertificateReference& c) {
            // File is written as 1. The value None is the default and would leave the member out.
            c.CertificateSource = CertificateReference::Source::File;
            c.CertificateFileLocation = "/c.pfx";
            c.CertificateFilePassword = "pw";
            c.CertificateStoreThumbprint = "AB";
          },
          R"({"CertificateSource":1,"CertificateFileLocation":"/c.pfx",)"
          R"("CertificateFilePassword":"pw","CertificateStoreThumbprint":"AB"})"),
      // A value without a name travels as its number.
      Golden<CertificateReference>(
          "CertificateReference",
          [](auto& c) { c.CertificateSource = static_cast<CertificateReference::Source>(9); },
          R"({"CertificateSource":9})"),
      Golden<UndoRevisionEntry>(
          "WorkspaceHelperUndoRevisionEntry",
          [](UndoRevisionEntry& e) {
            e.RUID = 1;
            e.File = "/a.txt";
            e.Operation = "edit";
            // Both flags are true so that they show up in the text; a false one would be left out.
            e.Applied = true;
            e.RequiresMergeSession = true;
            e.Action = "merge";
            e.Reason = "changed since";
          },
          R"({"RUID":1,"File":"/a.txt","Operation":"edit","Applied":true,)"
          R"("RequiresMergeSession":true,"Action":"merge","Reason":"changed since"})"),
  });
}

// The quoted form is strict on writing and lenient on reading: a bare number, a quoted number and
// a quoted number with spaces around it all give 1. The same holds in all three operation records,
// so a change to the converter affects each of them.
TEST(ReusedRecordsTest, QuotedMD5ReadsBothFormsAndRefusesOthers) {
  for (const char* text : {R"({"MD5":1})", R"({"MD5":"1"})", R"({"MD5":" 1 "})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ReadJson<FileOperation>(text).MD5 == 1);
    EXPECT_TRUE(ReadJson<ChangeList::Operation>(text).MD5 == 1);
    EXPECT_TRUE(ReadJson<StashChangeList::Operation>(text).MD5 == 1);
  }
  // A zero MD5 is left out like any other default, so the text cannot tell a zero from one that
  // was never set.
  EXPECT_EQ(WriteJson(FileOperation()), "{}");
  ExpectReadFails<FileOperation>(R"({"MD5":true})",
                                 "Expected a UInt128 string or number, got True.");
  ExpectReadFails<FileOperation>(R"({"MD5":"x"})", "Invalid UInt128 value 'x'.");
  ExpectReadFails<StashChangeList>(R"({"Hash":[]})", "Expected a UInt128 string or number");
}

// Computed members are written for readers of the text but ignored when they come back in, so a
// text cannot contradict the state they are worked out from.
TEST(ReusedRecordsTest, ComputedAndHiddenMembersAreNotRead) {
  // The stash's count and name come from its own state, whatever the text says.
  const auto stash = ReadJson<StashChangeList>(R"({"NumRevisions":5,"Name":"ST-99","Id":7})");
  // The id in the same text is still read, so passing over the computed members does not disturb
  // what follows them.
  EXPECT_EQ(stash.Id, 7u);
  // Without an id a stash has no name and writes none. Had the "x" been stored, the name would
  // appear here.
  EXPECT_EQ(
      WriteJson(ReadJson<StashChangeList>(R"({"NumRevisions":5,"Name":"x"})")).find("\"Name\""),
      std::string::npos);
  // The id is not recovered from the name: "CL-5" leaves it at 0.
  EXPECT_EQ(ReadJson<WorkspaceCL>(R"({"Name":"CL-5"})").Id, 0u);
  // The back-reference to the owning changelist is never part of the text.
  ChangeList cl;
  ChangeList::Operation op;
  // A changelist writes its operations, so following this pointer while writing would lead from an
  // operation back to its owner and round again.
  op.OwnerChangeList = &cl;
  EXPECT_EQ(WriteJson(op), "{}");
  EXPECT_EQ(ReadJson<ChangeList::Operation>(R"({"OwnerChangeList":{"Id":3}})").OwnerChangeList,
            nullptr);
}

// A missing list and an empty one are different values. The missing one is left out of the text,
// so it comes back as an empty list unless the text says null outright.
TEST(ReusedRecordsTest, ANullListIsLeftOutAndReadsAsNull) {
  ChangeList cl;
  cl.O.reset();
  EXPECT_EQ(WriteJson(cl), "{}");
  EXPECT_FALSE(ReadJson<ChangeList>(R"({"O":null})").O.has_value());
  EXPECT_TRUE(ReadJson<ChangeList>("{}").O.has_value());
}

// One bad value anywhere rejects the whole text, including a bad value inside a nested operation.
TEST(ReusedRecordsTest, WrongKindsFailTheWholeRead) {
  struct Case {
    const char* text;
    // Left empty in the rows that name no particular wording.
    const char* message;
  };
  // Read as a ChangeList, whose operations carry the verb and interning converters.
  const Case cases[] = {
      {R"({"O":[{"Op":"Add"}]})", "Unknown file operation 'Add'."},
      {R"({"R":5})", "Expected string value"},
      {R"({"D":5})", ""},
      {R"({"Id":"9"})", ""},
      {R"({"Id":1.5})", ""},
      {R"({"Id":-1})", ""},
      {R"({"T":null})", ""},
      {R"({"O":[null]})", ""},
      {R"({"Id":9,})", ""},
      {R"({"Id":9}/*c*/)", ""},
      {R"({"Id":9}{"Id":9})", ""},
      {"[]", ""},
  };
  // Id takes only a whole, non-negative, unquoted number, so "9", 1.5 and -1 all fail. Null is
  // refused for the number T and as an element of O, though O itself may be null. A trailing
  // comma, a comment, a second object after the first and an array at the top level are refused as
  // well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectReadFails<ChangeList>(c.text, c.message);
  }
  // The source is read from its number; the name "File" is not accepted in place of 1.
  ExpectReadFails<CertificateReference>(R"({"CertificateSource":"File"})");
  ExpectReadFails<WorkspaceCL>(R"({"Description":5})");
  // Nesting beyond 64 levels fails even inside a member that would be skipped.
  const auto nested = [](int depth) {
    // The enclosing object is the first level, so depth - 1 arrays are added. For 64 that is one
    // object and 63 arrays.
    return R"({"Unknown":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Exactly 64 levels are accepted. The unknown member is skipped, which leaves the record with
  // its initial empty list.
  EXPECT_EQ(WriteJson(ReadJson<RepositoryMap>(nested(64))), R"({"Entries":[]})");
  ExpectReadFails<RepositoryMap>(nested(65));
}

TEST(ReusedRecordsTest, NamesMatchWithoutCaseAndUnknownMembersAreSkipped) {
  // The last text holds the same member twice in different case. Both match CLID and the later one
  // wins, giving "5" and not "4".
  for (const char* text : {R"({"clid":"5"})", R"({"CLID":"5"})", R"({"Clid":"5"})",
                           R"({"Unknown":[1,{"a":2}],"CLID":"5"})", R"({"CLID":"4","clid":"5"})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadJson<CleanWorkspaceParams>(text).CLID, "5");
  }
}

// Codes travel as unsigned 32-bit numbers, and the checks sit at the edges of that range.
TEST(ReusedRecordsTest, ResultCodesAreUnsignedAndNegativesRefused) {
  // Failed is 4294967295, all 32 bits set, which a signed reading would turn into -1.
  GetAvailableWorkspacesResult result(ResultCode::Failed);
  EXPECT_EQ(WriteJson(result), R"({"WorkspaceDescriptions":[],"Code":4294967295})");
  // 2147483648 is one more than the largest signed 32-bit value, so it too would come out negative
  // if the sign were kept.
  result.Code = ResultCode::AdminError;
  EXPECT_EQ(WriteJson(result), R"({"WorkspaceDescriptions":[],"Code":2147483648})");
  EXPECT_EQ(ReadJson<GetAvailableWorkspacesResult>(R"({"Code":4294967295})").Code,
            ResultCode::Failed);
  // -1 has the same 32 bits as Failed but is refused, not converted.
  ExpectReadFails<GetAvailableWorkspacesResult>(R"({"Code":-1})");
  // One past the top of the range, 2^32. Cut down to 32 bits it would become 0, the code that
  // stands for Ok, so it has to be refused.
  ExpectReadFails<GetAvailableWorkspacesResult>(R"({"Code":4294967296})");
  ExpectReadFails<GetAvailableWorkspacesResult>(R"({"Code":"0"})");
}

}  // namespace
}  // namespace vscm
