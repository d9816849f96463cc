// The report of "ReconcileStatus" built from the file model's facts: which files it lists, how
// it counts them, and its order.
#include "helper/commands/reconcile_status.h"

#include <gtest/gtest.h>

#include "workspace/index/workspace_file_flags.h"

namespace vscm {
namespace {

using F = WorkspaceFileFlag;

// An empty list gives 0, and naming a flag twice changes nothing.
uint32_t Bits(std::initializer_list<WorkspaceFileFlag> flags) {
  uint32_t out = 0;
  for (WorkspaceFileFlag f : flags) out |= FlagBit(f);
  return out;
}

// Keeps the report's order, which the tests compare directly. An entry without a name shows up as
// an empty string instead of being skipped.
std::vector<std::string> Names(const ReconcileStatusResult& r) {
  std::vector<std::string> names;
  for (const auto& f : *r.Files) names.push_back(f.File.value_or(""));
  return names;
}

TEST(ReconcileStatusTest, ListsOnlyFilesThatDifferAndCountsEachHint) {
  // The numbers after the flags are the current and the latest revision. "/clean.txt" has no
  // difference to report, and Ignore silences the modified hint of "/ignored.log". It doesn't
  // silence a newer revision, and IgnoreException lifts it for "/kept.log".
  const ReconcileStatusResult r = SummarizeReconcileStatus({
      {"/clean.txt", Bits({F::PresentOnWorkspace}), 1, 1},
      {"/gone.txt", Bits({F::HintModified, F::HintMissing}), 2, 2},
      {"/new.txt", Bits({F::HintExtra}), 0, 0},
      {"/ignored.log", Bits({F::Ignore, F::HintModified}), 1, 1},
      {"/ignored-old.bin", Bits({F::Ignore, F::NewRevisionAvailable}), 1, 3},
      {"/kept.log", Bits({F::Ignore, F::IgnoreException, F::HintExtra}), 0, 0},
  });
  EXPECT_EQ(Names(r),
            (std::vector<std::string>{"/gone.txt", "/ignored-old.bin", "/kept.log", "/new.txt"}));
  // The counts add up to 5 for four listed files, because "/gone.txt" counts as modified and as
  // missing.
  EXPECT_EQ(r.ModifiedCount, 1);
  EXPECT_EQ(r.MissingCount, 1);
  EXPECT_EQ(r.ExtraCount, 2);
  EXPECT_EQ(r.NotLatestCount, 1);
  // The modified and missing file is listed once, with both.
  const auto& gone = (*r.Files)[0];
  EXPECT_TRUE(gone.Modified);
  EXPECT_TRUE(gone.Missing);
  EXPECT_FALSE(gone.Extra);
  // An ignored file with a newer revision waiting is listed as not latest, with its revisions.
  const auto& old = (*r.Files)[1];
  EXPECT_TRUE(old.NotLatest);
  EXPECT_EQ(old.CurrentRevision, 1);
  EXPECT_EQ(old.LatestRevision, 3);
}

TEST(ReconcileStatusTest, SortsByNameIgnoringCaseAndKeepsTheOrderOfEqualNames) {
  const uint32_t extra = Bits({F::HintExtra});
  const ReconcileStatusResult r = SummarizeReconcileStatus({
      {"/d/b.txt", extra, 0, 0},
      {"/d/A.txt", extra, 1, 0},
      {"/d/a2.txt", extra, 0, 0},
      {"/d/a.txt", extra, 2, 0},
      {"/D/_x.txt", extra, 0, 0},
  });
  // "_" lies between the upper-case and the lower-case letters in ASCII. It comes after "b" here,
  // so names must be compared as upper case; folding to lower case would put "/D/_x.txt" first.
  // "a.txt" precedes "a2.txt" because "." sorts before "2".
  EXPECT_EQ(Names(r), (std::vector<std::string>{"/d/A.txt", "/d/a.txt", "/d/a2.txt", "/d/b.txt",
                                                "/D/_x.txt"}));
  // "A.txt" and "a.txt" compare equal: the model's order stands.
  EXPECT_EQ((*r.Files)[0].CurrentRevision, 1);
  EXPECT_EQ((*r.Files)[1].CurrentRevision, 2);
}

TEST(ReconcileStatusTest, ListsWhatTheWalksLeftAloneInNameOrderWithItsCounts) {
  WorkspaceReconciler::SkippedEntries skipped;
  skipped.links = {"/c-link", "/z/link"};
  // The first name of the pair is the entry left alone, listed under that name; the second is the
  // file it differs from only in letter case, reported as TwinOf.
  skipped.twins = {{"/b/twin.txt", "/b/Twin.txt"}};
  const ReconcileStatusResult r =
      SummarizeReconcileStatus({{"/a.txt", Bits({F::HintExtra}), 0, 0}}, skipped);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"/a.txt", "/b/twin.txt", "/c-link", "/z/link"}));
  // Links and twins have counts of their own and don't add to the extra files.
  EXPECT_EQ(r.ExtraCount, 1);
  EXPECT_EQ(r.SkippedLinkCount, 2);
  EXPECT_EQ(r.CaseOnlyTwinCount, 1);
  const auto& twin = (*r.Files)[1];
  EXPECT_EQ(twin.TwinOf, "/b/Twin.txt");
  EXPECT_FALSE(twin.Link || twin.Extra || twin.Modified || twin.Missing || twin.NotLatest);
  EXPECT_TRUE((*r.Files)[2].Link);
  EXPECT_FALSE((*r.Files)[2].TwinOf.has_value());
}

}  // namespace
}  // namespace vscm
