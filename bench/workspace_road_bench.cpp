// The workspace engine's main road, each step beside the plain copy that does the same work on
// the same disk, timed the same way in the same run:
//   1. the first submission of a tree from a real workspace (marking the whole root for add,
//      then the submission with its push to FS-DEFAULT over loopback) followed by `sync`,
//      beside `cp -r` of the tree followed by `sync`;
//   2. a fresh second workspace getting that changelist (sign-in, refresh, sync to it) followed
//      by `sync`, beside `cp -r` of the tree followed by `sync`;
//   3. one 64 KiB edit inside the largest file: marking for edit and submitting it, then the
//      second workspace's refresh and sync to it, beside `cp` of that file followed by `sync`.
// Steps 1 and 2 are also set beside the same bytes through one loopback TLS stream (the shared
// tlspipe.py) and beside Subversion through a local svnserve: `svn import` of the tree, `svn
// checkout` of it, and the same 64 KiB edit committed from that checkout and updated into it.
// Each round starts a new server and new workspaces; the figures are the medians of 5 paired
// rounds ($VSCM_BENCH_ROUNDS), in which ours and the copy alternate which goes first, printed as
// ours, the reference, and "reference / ours" (1.0 is as fast as the reference, above 1 faster).
//
// The tree is $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set),
// else a generated mixed tree of $VSCM_BENCH_MIB MiB (default 512).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/tree_bench_util.h"
#include "foundation/crypto/uid.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/workspace/sync/sync_workspace_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::BenchTree;
using bench_util::Clock;
using bench_util::CopyAndSyncSeconds;
using bench_util::Median;
using bench_util::PrintRatio;
using bench_util::Run;
using bench_util::Seconds;
using namespace testing_util;

constexpr int kRounds = 5;
constexpr int64_t kEditBytes = 64 * 1024;
constexpr auto kStepTimeout = std::chrono::seconds(1800);

// The timings of one round, in seconds.
struct Round {
  double Submit = 0, SubmitCopy = 0;
  double Mark = 0;  // of Submit
  double Sync = 0, SyncCopy = 0;
  double Edit = 0, EditSync = 0, EditCopy = 0;
  double Pipe = 0;  // the tree's bytes through one loopback TLS stream
  double SvnImport = 0, SvnCheckout = 0, SvnEditCommit = 0, SvnEditUpdate = 0;
};

bool Ok(const std::shared_ptr<const VorlenResult>& r, const char* what, std::string* error) {
  if (r && r->Code == ResultCode::Ok) return true;
  *error = std::string(what) + ": " + (r ? r->ToString() : std::string("no answer in time"));
  return false;
}

// `cp -r` of the tree to a new folder below `scratch`, then `sync`; the copy is removed after.
double CopyTree(const fs::path& tree, const fs::path& scratch) {
  return CopyAndSyncSeconds(tree, scratch / "cp");
}

// The references that are no copy: the tree's bytes through the TLS pipe, and Subversion's
// import, checkout, and the same edit committed from the checkout and updated back into it.
// Run after our own steps have removed their folders, so that the disk holds one set of copies.
bool RunReferences(const BenchTree& bench_tree, const std::pair<std::string, int64_t>& largest,
                   const fs::path& scratch, Round* round, std::string* error) {
  round->Pipe = bench_util::TlsPipeSeconds(bench_tree.total);
  bench_util::SvnServe svn(scratch / "svnserve");
  if (!svn.Start()) return *error = "svnserve did not start (is Subversion installed?)", false;
  const fs::path wc = scratch / "svn-wc";
  round->SvnImport = svn.Import(bench_tree.root);
  round->SvnCheckout = svn.Checkout(wc);
  if (round->SvnImport == 0 || round->SvnCheckout == 0) {
    return *error = "svn import or checkout failed", false;
  }
  bench_util::EditMiddle(wc / largest.first.substr(1), largest.second, kEditBytes);
  round->SvnEditCommit = svn.Commit(wc);
  // Back to the import's revision outside the clock, so that the update brings the edit in.
  bench_util::RunQuiet({"svn", "update", "-q", "-r", "1", wc.string()});
  round->SvnEditUpdate = svn.Update(wc);
  fs::remove_all(wc);
  if (round->SvnEditCommit == 0 || round->SvnEditUpdate == 0) {
    return *error = "svn commit or update of the edit failed", false;
  }
  return true;
}

bool RunRound(int index, const BenchTree& bench_tree, const fs::path& scratch, Round* round,
              std::string* error) {
  // Each round's workspaces are new ones: their data of an earlier round stays in the appdata.
  const std::string suffix = std::to_string(index);
  const fs::path& tree = bench_tree.root;
  const auto& largest =
      *std::max_element(bench_tree.files.begin(), bench_tree.files.end(),
                        [](const auto& a, const auto& b) { return a.second < b.second; });

  const fs::path location = scratch / "server";
  if (!SeedSubmissionServer(location, {}, error)) return false;
  std::unique_ptr<VorlenServer> server = StartSubmissionServer(location, error);
  if (!server) return false;
  SubmitDriver driver(*server, scratch / "unused");
  if (!driver.Connect(kSyncUser, kSyncPassword)) return *error = "sign-in failed", false;
  const int fs_port = driver.WaitForFileServer();
  if (fs_port == 0) return *error = "no file server", false;
  const std::string endpoint = "127.0.0.1:" + std::to_string(server->ListenerPort());
  const std::string thumbprint = server->certificate()->Sha256Thumbprint();
  const auto head = [&] {
    const std::vector<ChangeList> history = driver.History();
    return history.empty() ? 0 : history.back().Id;
  };

  // Even rounds time the copy before our step, odd ones after it.
  const bool copy_first = index % 2 == 0;
  bool ok = false;
  {
    // The first workspace holds the tree before it is marked; its copy is not timed.
    const fs::path desk_root = scratch / "desk";
    Run({"cp", "-r", tree.string(), desk_root.string()});
    Workspace desk;
    if (!desk.Initialize(SyncWorkspaceDescription("desk" + suffix, desk_root, fs_port),
                         SyncWorkspaceParams(endpoint, thumbprint))
             .ok() ||
        !WaitUntilConnected(desk)) {
      *error = "the first workspace did not sign in";
      return false;
    }
    if (copy_first) round->SubmitCopy = CopyTree(tree, scratch);

    Run({"sync"});
    auto start = Clock::now();
    auto mark = std::make_shared<RequestMarkForAdd>();
    mark->Directories = {0};
    mark->WorkspaceCL = desk.GetWorkspaceCL(0);
    if (!Ok(RunRequest(desk, mark, kStepTimeout), "mark for add", error)) return false;
    round->Mark = Seconds(start);
    auto submit = std::make_shared<RequestSubmitWorkspaceFiles>();
    submit->Directories = {0};
    submit->Description = "first import";
    if (!Ok(RunRequest(desk, submit, kStepTimeout), "submit", error)) return false;
    Run({"sync"});
    round->Submit = Seconds(start);
    if (!copy_first) round->SubmitCopy = CopyTree(tree, scratch);
    if (!Ok(RunRequest(desk, std::make_shared<RequestRefreshWorkspace>()), "refresh", error)) {
      return false;
    }
    const uint64_t first = head();

    if (copy_first) round->SyncCopy = CopyTree(tree, scratch);
    Workspace laptop;
    Run({"sync"});
    start = Clock::now();
    if (!laptop
             .Initialize(SyncWorkspaceDescription("laptop" + suffix, scratch / "laptop", fs_port),
                         SyncWorkspaceParams(endpoint, thumbprint))
             .ok() ||
        !WaitUntilConnected(laptop)) {
      *error = "the second workspace did not sign in";
      return false;
    }
    if (!Ok(RunRequest(laptop, std::make_shared<RequestRefreshWorkspace>()), "refresh", error) ||
        !Ok(RunRequest(laptop, SyncAll(first), kStepTimeout), "sync", error)) {
      return false;
    }
    Run({"sync"});
    round->Sync = Seconds(start);
    if (!copy_first) round->SyncCopy = CopyTree(tree, scratch);
    for (const auto& [path, size] : bench_tree.files) {
      std::error_code ec;
      if (fs::file_size(scratch / "laptop" / path.substr(1), ec) != static_cast<uintmax_t>(size)) {
        return *error = "the second workspace lacks " + path, false;
      }
    }

    // One 64 KiB edit of the largest file.
    const fs::path big = desk_root / largest.first.substr(1);
    const auto copy_one_file = [&] {
      Run({"sync"});
      const auto copy_start = Clock::now();
      Run({"cp", big.string(), (scratch / "one-file").string()});
      Run({"sync"});
      round->EditCopy = Seconds(copy_start);
      fs::remove(scratch / "one-file");
    };
    if (copy_first) copy_one_file();
    Run({"sync"});
    start = Clock::now();
    auto edit = std::make_shared<RequestMarkForEdit>();
    edit->Files = {Utils::GenerateUID(largest.first)};
    edit->WorkspaceCL = desk.GetWorkspaceCL(0);
    if (!Ok(RunRequest(desk, edit), "mark for edit", error)) return false;
    bench_util::EditMiddle(big, largest.second, kEditBytes);
    auto resubmit = std::make_shared<RequestSubmitWorkspaceFiles>();
    resubmit->Directories = {0};
    resubmit->Description = "one edit";
    if (!Ok(RunRequest(desk, resubmit, kStepTimeout), "submit of the edit", error)) return false;
    round->Edit = Seconds(start);
    if (!copy_first) copy_one_file();
    const uint64_t second = head();
    start = Clock::now();
    if (!Ok(RunRequest(laptop, std::make_shared<RequestRefreshWorkspace>()), "refresh", error) ||
        !Ok(RunRequest(laptop, SyncAll(second), kStepTimeout), "sync of the edit", error)) {
      return false;
    }
    Run({"sync"});
    round->EditSync = Seconds(start);
    if (!Run(
            {"cmp", "-s", big.string(), (scratch / "laptop" / largest.first.substr(1)).string()})) {
      return *error = "the second workspace's copy of the edited file differs", false;
    }
    ok = second != first;
    if (!ok) *error = "the edit made no changelist";
    laptop.Shutdown();
    desk.Shutdown();
  }
  server->Shutdown(/*wait=*/true);
  fs::remove_all(location);
  fs::remove_all(scratch / "desk");
  fs::remove_all(scratch / "laptop");
  return ok && RunReferences(bench_tree, largest, scratch, round, error);
}

void BM_WorkspaceRoad(benchmark::State& state) {
  for (auto _ : state) {
    const bench_util::TreeBenchProcess process;
    if (!process.Ready(state)) return;
    const BenchTree& bench_tree = process.tree();
    std::string error;
    std::vector<Round> rounds;
    const int rounds_wanted = bench_util::Rounds(kRounds);
    const auto run = [&](int i, const fs::path& dir, Round* round, std::string* e) {
      return RunRound(i, bench_tree, dir, round, e);
    };
    if (!bench_util::RunRounds(rounds_wanted, process.scratch(), run, &rounds, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto column = [&](double Round::*member) { return bench_util::Column(rounds, member); };
    std::printf("tree: %zu files, %.1f MiB; medians of %d rounds\n", bench_tree.files.size(),
                bench_tree.total / 1048576.0, rounds_wanted);
    const auto submit = column(&Round::Submit), sync = column(&Round::Sync);
    const auto edit = column(&Round::Edit), edit_sync = column(&Round::EditSync);
    state.counters["copy_over_submit"] = PrintRatio("first submit (mark + submit) + sync", submit,
                                                    "cp -r + sync", column(&Round::SubmitCopy));
    PrintRatio("", submit, "TLS pipe of the bytes", column(&Round::Pipe));
    state.counters["svn_import_over_submit"] =
        PrintRatio("", submit, "svn import + sync", column(&Round::SvnImport));
    std::printf("  of which marking %.2f s\n", Median(column(&Round::Mark)));
    state.counters["copy_over_sync"] = PrintRatio("fresh workspace sign-in + refresh + sync", sync,
                                                  "cp -r + sync", column(&Round::SyncCopy));
    PrintRatio("", sync, "TLS pipe of the bytes", column(&Round::Pipe));
    state.counters["svn_checkout_over_sync"] =
        PrintRatio("", sync, "svn checkout + sync", column(&Round::SvnCheckout));
    PrintRatio("64 KiB edit of the largest file: submit", edit, "cp file + sync",
               column(&Round::EditCopy));
    PrintRatio("", edit, "svn commit + sync", column(&Round::SvnEditCommit));
    PrintRatio("  then refresh + sync on the second", edit_sync, "cp file + sync",
               column(&Round::EditCopy));
    PrintRatio("", edit_sync, "svn update + sync", column(&Round::SvnEditUpdate));
  }
}

BENCHMARK(BM_WorkspaceRoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
