// "UpdateStatus" records, read through the result's constructor that takes the code, and the
// progress report of the running request.
#include "helper/records/status_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;
using testing::ReadJson;

// The list and the three maps start out empty but present, so they are written as [] and {}. The
// ids, time stamps and code are left out until they are set. The same text also serves as the
// initial form in the filled row below.
constexpr const char* kNewResult =
    R"({"RepositoryFileOps":[],"AvailableRevisionsPerWUID":{},"FilesNotAtLatestRevision":{},)"
    R"("FileStatesPerWUID":{}})";

TEST(StatusRecordsTest, GoldenTable) {
  helper_golden::ExpectGoldenTable({
      Golden<UpdateStatusParams>(
          "UpdateStatusParams",
          [](auto& p) {
            // The time stamp travels as text here, so its eighteen digits are quoted.
            p.FileOpTS = "638000000000000000";
            p.CLID = "0";
            p.Files = std::vector<std::string>{"a.txt"};
          },
          R"({"FileOpTS":"638000000000000000","CLID":"0","Files":["a.txt"]})"),
      Golden<UpdateStatusResult>("UpdateStatusResult", nullptr, kNewResult, kNewResult),
      Golden<UpdateStatusResult>(
          "UpdateStatusResult",
          [](UpdateStatusResult& r) {
            // This replaces the whole record, so it must come before the other assignments or it
            // would wipe them. Although set first, Code is written last: the record fixes the
            // order of members, not the order of assignment. InvalidParameters is 2214592512,
            // above the signed 32-bit range.
            r = UpdateStatusResult(ResultCode::InvalidParameters);
            r.LatestCLID = 18446744073709551615ull;
            // The result carries the id twice, as a number and as text. Nothing derives one from
            // the other here, so both are set.
            r.LatestCLIDAsString = "18446744073709551615";
            r.FileOpTimeStamp = 5;
            r.FileOpTimeStampAsString = "5";
            // Only UID is set, yet the expected text also holds "Ops":[], because that list starts
            // out empty and not absent.
            UERepositoryFileOperations link;
            link.UID = "3";
            r.RepositoryFileOps->push_back(link);
            // The file id is a text key, and the -1 shows that the values are signed.
            r.AvailableRevisionsPerWUID->insert_or_assign("42", -1);
            r.FilesNotAtLatestRevision->insert_or_assign("42", 3);
            // Text keys keep their insertion order and their case.
            r.FileStatesPerWUID->insert_or_assign("b", 2);
            r.FileStatesPerWUID->insert_or_assign("B", 1);
          },
          R"({"LatestCLID":18446744073709551615,"LatestCLIDAsString":"18446744073709551615",)"
          R"("FileOpTimeStamp":5,"FileOpTimeStampAsString":"5",)"
          R"("RepositoryFileOps":[{"UID":"3","Ops":[]}],"AvailableRevisionsPerWUID":{"42":-1},)"
          R"("FilesNotAtLatestRevision":{"42":3},"FileStatesPerWUID":{"b":2,"B":1},)"
          R"("Code":2214592512})",
          kNewResult),
      Golden<WorkspaceStatusDetails>(
          "WorkspaceStatusDetails",
          [](auto& d) {
            d.Status = "Pulling files";
            // The line break is a real character here and must be written as the two-character
            // JSON escape, which the raw string below spells out.
            d.AdditionalInfo = "[1/2]\na.txt";
            d.BytesReceived = 10;
            d.BytesSent = 18446744073709551615ull;
          },
          R"({"Status":"Pulling files","AdditionalInfo":"[1/2]\na.txt","BytesReceived":10,)"
          R"("BytesSent":18446744073709551615})"),
  });
}

TEST(StatusRecordsTest, TheResultTakesItsCodeThroughItsConstructor) {
  // The lower-case name still reaches the code. Everything else is missing, so the checks below
  // see what the constructor sets up.
  const auto r = ReadJson<UpdateStatusResult>(R"({"code":2214592512})");
  EXPECT_EQ(r.Code, ResultCode::InvalidParameters);
  EXPECT_TRUE(r.RepositoryFileOps->empty());
  EXPECT_TRUE(r.AvailableRevisionsPerWUID->empty());
  EXPECT_TRUE(r.FilesNotAtLatestRevision->empty());
  EXPECT_TRUE(r.FileStatesPerWUID->empty());
  // The initial text has no LatestCLID although its value is zero, so a missing number reads as 0.
  // The text form beside it has no value at all.
  EXPECT_EQ(r.LatestCLID, 0u);
  EXPECT_FALSE(r.LatestCLIDAsString.has_value());
  // Null removes the list that the constructor made, so callers have to tell a missing list from
  // an empty one.
  EXPECT_FALSE(ReadJson<UpdateStatusResult>(R"({"RepositoryFileOps":null})").RepositoryFileOps);
  // The range is checked for values inside a map too: 2^31 does not fit the signed 32-bit state,
  // and that one entry fails the whole read.
  ExpectReadFails<UpdateStatusResult>(R"({"FileStatesPerWUID":{"a":2147483648}})");
  ExpectReadFails<UpdateStatusResult>(R"({"AvailableRevisionsPerWUID":{"a":"1"}})");
  // Codes are unsigned, so -1 is refused even though the highest code, 4294967295, has the same 32
  // bits.
  ExpectReadFails<UpdateStatusResult>(R"({"Code":-1})");
}

}  // namespace
}  // namespace vscm
