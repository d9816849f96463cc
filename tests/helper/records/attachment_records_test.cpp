// Attachment parameter records: changelist ids as JSON numbers, stashes by GUID text.
#include "helper/records/attachment_records.h"

#include <gtest/gtest.h>

#include "tests/helper/records/helper_golden_test_util.h"

namespace vscm {
namespace {

using helper_golden::Golden;
using testing::ExpectReadFails;

// The requires checks depend on T, so a record without OutputPath or SourcePath drops that
// assignment instead of failing to compile. One filler can then serve delete, download and upload
// records: a download record gets "/out/a.txt" and an upload record gets "/src/a.txt". CLID and
// Key are assigned unchecked, so T must have both.
template <class T>
void ClidKeyPath(T& p) {
  p.CLID = 12;
  p.Key = "a.txt";
  if constexpr (requires { p.OutputPath; }) p.OutputPath = "/out/a.txt";
  if constexpr (requires { p.SourcePath; }) p.SourcePath = "/src/a.txt";
}

// Only StashGUID is required of T. Key is checked as well, because the expected text for listing
// holds the GUID alone and the one for uploading has a SourcePath but no Key.
template <class T>
void StashKeyPath(T& p) {
  p.StashGUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  if constexpr (requires { p.Key; }) p.Key = "a.txt";
  if constexpr (requires { p.OutputPath; }) p.OutputPath = "/out/a.txt";
  if constexpr (requires { p.SourcePath; }) p.SourcePath = "/src/a.txt";
}

// The object is left open on purpose: each row appends either "}" or further members with their
// own closing brace. The GUID must stay equal to the one StashKeyPath assigns.
constexpr const char* kStash = R"({"StashGUID":"0f8fad5b-d9cb-469f-a165-70867728950e")";

TEST(AttachmentRecordsTest, GoldenTable) {
  // A std::string is needed because the rows build their text with +, which cannot join two plain
  // character pointers.
  const std::string stash = kStash;
  // A null filler leaves the record as constructed, and the "{}" row shows that an unset CLID is
  // left out rather than written as 0. The row with 18446744073709551615, the largest 64-bit
  // unsigned value, requires every digit to survive.
  helper_golden::ExpectGoldenTable({
      Golden<ListChangeListAttachmentsParams>(
          "ListChangeListAttachmentsParams", [](auto& p) { p.CLID = 12; }, R"({"CLID":12})"),
      Golden<ListChangeListAttachmentsParams>("ListChangeListAttachmentsParams", nullptr, "{}"),
      Golden<ListWorkspaceChangeListAttachmentsParams>(
          "ListWorkspaceChangeListAttachmentsParams",
          [](auto& p) { p.CLID = 18446744073709551615ull; }, R"({"CLID":18446744073709551615})"),
      Golden<ListStashAttachmentsParams>("ListStashAttachmentsParams",
                                         StashKeyPath<ListStashAttachmentsParams>, stash + "}"),
      Golden<DeleteChangeListAttachmentParams>("DeleteChangeListAttachmentParams",
                                               ClidKeyPath<DeleteChangeListAttachmentParams>,
                                               R"({"CLID":12,"Key":"a.txt"})"),
      Golden<DeleteWorkspaceChangeListAttachmentParams>(
          "DeleteWorkspaceChangeListAttachmentParams",
          ClidKeyPath<DeleteWorkspaceChangeListAttachmentParams>, R"({"CLID":12,"Key":"a.txt"})"),
      Golden<DownloadChangeListAttachmentParams>(
          "DownloadChangeListAttachmentParams", ClidKeyPath<DownloadChangeListAttachmentParams>,
          R"({"CLID":12,"Key":"a.txt","OutputPath":"/out/a.txt"})"),
      Golden<DownloadWorkspaceChangeListAttachmentParams>(
          "DownloadWorkspaceChangeListAttachmentParams",
          ClidKeyPath<DownloadWorkspaceChangeListAttachmentParams>,
          R"({"CLID":12,"Key":"a.txt","OutputPath":"/out/a.txt"})"),
      Golden<UploadChangeListAttachmentParams>(
          "UploadChangeListAttachmentParams", ClidKeyPath<UploadChangeListAttachmentParams>,
          R"({"CLID":12,"Key":"a.txt","SourcePath":"/src/a.txt"})"),
      Golden<UploadWorkspaceChangeListAttachmentParams>(
          "UploadWorkspaceChangeListAttachmentParams",
          [](auto& p) {
            // This row has its own filler because its expected text has a CLID and a SourcePath
            // but no Key, which ClidKeyPath would assign.
            p.CLID = 5;
            p.SourcePath = "/src/a.txt";
          },
          R"({"CLID":5,"SourcePath":"/src/a.txt"})"),
      Golden<DeleteStashAttachmentParams>("DeleteStashAttachmentParams",
                                          StashKeyPath<DeleteStashAttachmentParams>,
                                          stash + R"(,"Key":"a.txt"})"),
      Golden<DownloadStashAttachmentParams>("DownloadStashAttachmentParams",
                                            StashKeyPath<DownloadStashAttachmentParams>,
                                            stash + R"(,"Key":"a.txt","OutputPath":"/out/a.txt"})"),
      Golden<UploadStashAttachmentParams>("UploadStashAttachmentParams",
                                          StashKeyPath<UploadStashAttachmentParams>,
                                          stash + R"(,"SourcePath":"/src/a.txt"})"),
  });
}

TEST(AttachmentRecordsTest, ChangelistIdsAreNumbersOnly) {
  EXPECT_EQ(testing::ReadJson<UploadChangeListAttachmentParams>(R"({"CLID":5})").CLID, 5u);
  // Quoted, fractional, negative and null ids must all fail, and so must 18446744073709551616,
  // which is one more than 64 unsigned bits can hold.
  for (const char* bad : {R"({"CLID":"5"})", R"({"CLID":5.5})", R"({"CLID":-5})",
                          R"({"CLID":null})", R"({"CLID":18446744073709551616})"}) {
    // The trace adds the current text to any failure message, which would otherwise not tell which
    // input of the loop broke.
    SCOPED_TRACE(bad);
    ExpectReadFails<UploadChangeListAttachmentParams>(bad);
    ExpectReadFails<ListWorkspaceChangeListAttachmentsParams>(bad);
  }
  // The opposite rule holds for stashes: the GUID is text, so a bare number is refused.
  ExpectReadFails<DeleteStashAttachmentParams>(R"({"StashGUID":1})");
}

}  // namespace
}  // namespace vscm
