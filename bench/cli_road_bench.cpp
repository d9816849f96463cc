// The main road as a user sees it from a shell, each command a process of its own against a
// server hosted by `vscm host-server` over loopback (process start, loading and sign-in inside
// every figure): `add --directory:.` of the tree in the first workspace and `submit-changelist`
// of it, then `sync` in a second workspace. Beside them in the same round, on the same disk:
// `cp -r` of the tree followed by `sync`, and `svn import` and `svn checkout` of the same tree
// through a local svnserve. Then the commands of every day: `status` in the first workspace
// straight after the submission beside the same `status` run again; `edit` and `submit-files`
// of a 64 KiB edit of the tree's file nearest to 4.6 MB beside `svn commit` of the same edit,
// and `sync` of it in the second workspace beside `svn update` of a second working copy. Every
// step that writes is followed by `sync`, the references too. Each round starts a new host; the
// figures are medians of 5 rounds ($VSCM_BENCH_ROUNDS), with our steps and the copies, and ours
// and Subversion's, alternating which goes first, printed as ours, the reference, and
// "reference / ours" (above 1: we are faster), with the machine's load at the start and end.
//
// The same program runs the rows on 100,000 small files (cli_road_many_files.cpp): `status` and
// `reconcile` beside `git status`, and the memory of `add` and of the host.
//
// The tree is $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set),
// else a generated mixed tree of $VSCM_BENCH_MIB MiB (default 512).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/cli_bench_util.h"
#include "bench/tree_bench_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::BenchTree;
using bench_util::CopyAndSyncSeconds;
using bench_util::PrintRatio;

constexpr int kRounds = 5;
// The edit of the road: 64 KiB in the middle of the tree's file nearest to this size.
constexpr int64_t kEditedFileSize = 4600 * 1000;

struct Round {
  double Add = 0, Submit = 0, SubmitCopy = 0, SvnImport = 0;
  double Sync = 0, SyncCopy = 0, SvnCheckout = 0;
  // `status` in the first workspace straight after the submission, then once more.
  double FirstStatus = 0, AgainStatus = 0;
  // `edit` + `submit-files` of the edit, then `sync` of it in the second workspace.
  double Edit = 0, EditSync = 0, SvnCommit = 0, SvnUpdate = 0;
};

// The tree's file whose size is nearest to kEditedFileSize.
std::pair<std::string, int64_t> EditedFile(const BenchTree& tree) {
  std::pair<std::string, int64_t> best;
  for (const auto& file : tree.files) {
    if (best.first.empty() ||
        std::llabs(file.second - kEditedFileSize) < std::llabs(best.second - kEditedFileSize)) {
      best = file;
    }
  }
  return best;
}

bool RunOurs(int index, const BenchTree& tree, const std::pair<std::string, int64_t>& edited,
             const fs::path& dir, Round* round, std::string* error) {
  bench_util::VscmHost host(dir / "vscm");
  if (!host.Start(error)) return false;
  // The user's files are in the first workspace before the road starts.
  bench_util::Run({"cp", "-r", (tree.root / ".").string(), host.Root(1).string()});
  const bool copy_first = index % 2 == 1;

  if (copy_first) round->SubmitCopy = CopyAndSyncSeconds(tree.root, dir / "cp");
  round->Add = host.Timed({"add", "--directory:."}, host.Root(1), true, error);
  if (round->Add == 0) return false;
  round->Submit = host.Timed({"submit-changelist", "--clid:0", "--description:First import"},
                             host.Root(1), true, error);
  if (round->Submit == 0) return false;
  if (!copy_first) round->SubmitCopy = CopyAndSyncSeconds(tree.root, dir / "cp");
  round->FirstStatus = host.Timed({"status"}, host.Root(1), false, error);
  round->AgainStatus = host.Timed({"status"}, host.Root(1), false, error);
  if (round->FirstStatus == 0 || round->AgainStatus == 0) return false;

  if (copy_first) round->SyncCopy = CopyAndSyncSeconds(tree.root, dir / "cp");
  round->Sync = host.Timed({"sync"}, host.Root(2), true, error);
  if (round->Sync == 0) return false;
  if (!copy_first) round->SyncCopy = CopyAndSyncSeconds(tree.root, dir / "cp");
  for (const auto& [path, size] : tree.files) {
    std::error_code ec;
    if (fs::file_size(host.Root(2) / path.substr(1), ec) != static_cast<uintmax_t>(size)) {
      return *error = "the second workspace lacks " + path, false;
    }
  }

  const std::string name = edited.first.substr(1);
  const double edit = host.Timed({"edit", "--file:" + name}, host.Root(1), true, error);
  if (edit == 0) return false;
  bench_util::EditMiddle(host.Root(1) / name, edited.second);
  const double submit = host.Timed({"submit-files", "--files:" + name, "--description:One edit"},
                                   host.Root(1), true, error);
  if (submit == 0) return false;
  round->Edit = edit + submit;
  round->EditSync = host.Timed({"sync"}, host.Root(2), true, error);
  if (round->EditSync == 0) return false;
  if (testing_util::ReadFile(host.Root(2) / name) != testing_util::ReadFile(host.Root(1) / name)) {
    return *error = "the second workspace did not get the edit of " + edited.first, false;
  }
  host.Stop();
  fs::remove_all(dir / "vscm");
  return true;
}

bool RunSvn(const BenchTree& tree, const std::pair<std::string, int64_t>& edited,
            const fs::path& dir, Round* round, std::string* error) {
  bench_util::SvnServe svn(dir / "svnserve");
  if (!svn.Start()) return *error = "svnserve did not start (is Subversion installed?)", false;
  round->SvnImport = svn.Import(tree.root);
  round->SvnCheckout = svn.Checkout(dir / "svn-wc");
  if (round->SvnImport == 0 || round->SvnCheckout == 0) {
    return *error = "svn import or checkout failed", false;
  }
  // The second working copy, as the second workspace, made outside the clock.
  const bool second = svn.Checkout(dir / "svn-wc2") > 0;
  bench_util::EditMiddle(dir / "svn-wc" / edited.first.substr(1), edited.second);
  round->SvnCommit = svn.Commit(dir / "svn-wc");
  round->SvnUpdate = second ? svn.Update(dir / "svn-wc2") : 0;
  fs::remove_all(dir / "svn-wc");
  fs::remove_all(dir / "svn-wc2");
  if (round->SvnCommit == 0 || round->SvnUpdate == 0) {
    return *error = "svn commit or update of the edit failed", false;
  }
  return true;
}

// Ours and Subversion's, the first of the two alternating from round to round.
bool RunRound(int index, const BenchTree& tree, const fs::path& dir, Round* round,
              std::string* error) {
  const auto edited = EditedFile(tree);
  if (index % 2 == 0) {
    return RunOurs(index, tree, edited, dir, round, error) &&
           RunSvn(tree, edited, dir, round, error);
  }
  return RunSvn(tree, edited, dir, round, error) && RunOurs(index, tree, edited, dir, round, error);
}

void BM_CommandLineRoad(benchmark::State& state) {
  for (auto _ : state) {
    bench_util::PrintLoad("at the start");
    if (const char* s = std::getenv("VSCM_BENCH_SCRATCH")) ::setenv("TMPDIR", s, 1);
    testing_util::TempDir scratch;
    const BenchTree tree = bench_util::OpenBenchTree(scratch.path());
    std::vector<Round> rounds;
    const int wanted = bench_util::Rounds(kRounds);
    std::string error;
    const auto run = [&](int i, const fs::path& dir, Round* round, std::string* e) {
      return RunRound(i, tree, dir, round, e);
    };
    if (!bench_util::RunRounds(wanted, scratch.path(), run, &rounds, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto column = [&](double Round::*member) { return bench_util::Column(rounds, member); };
    std::vector<double> add_submit;
    for (const Round& r : rounds) add_submit.push_back(r.Add + r.Submit);
    std::printf("tree: %zu files, %.1f MiB; medians of %d rounds\n", tree.files.size(),
                tree.total / 1048576.0, wanted);
    bench_util::PrintLoad("at the end");
    const auto edited = EditedFile(tree);
    std::printf("edited file: %s, %.2f MB\n", edited.first.c_str(), edited.second / 1e6);
    std::printf("vscm add --directory:. %.2f s, then submit-changelist %.2f s (medians)\n",
                bench_util::Median(column(&Round::Add)),
                bench_util::Median(column(&Round::Submit)));
    state.counters["copy_over_add_submit"] =
        PrintRatio("vscm add + submit-changelist (+ sync)", add_submit, "cp -r + sync",
                   column(&Round::SubmitCopy));
    state.counters["svn_import_over_add_submit"] =
        PrintRatio("", add_submit, "svn import + sync", column(&Round::SvnImport));
    state.counters["copy_over_submit"] =
        PrintRatio("vscm submit-changelist alone (+ sync)", column(&Round::Submit), "cp -r + sync",
                   column(&Round::SubmitCopy));
    state.counters["copy_over_sync"] =
        PrintRatio("vscm sync in a second workspace (+ sync)", column(&Round::Sync), "cp -r + sync",
                   column(&Round::SyncCopy));
    state.counters["svn_checkout_over_sync"] =
        PrintRatio("", column(&Round::Sync), "svn checkout + sync", column(&Round::SvnCheckout));
    state.counters["again_over_first_status"] =
        PrintRatio("vscm status, first after the submission", column(&Round::FirstStatus),
                   "vscm status again", column(&Round::AgainStatus));
    state.counters["svn_commit_over_edit"] =
        PrintRatio("vscm edit + submit-files of 64 KiB (+ sync)", column(&Round::Edit),
                   "svn commit + sync", column(&Round::SvnCommit));
    state.counters["svn_update_over_edit_sync"] =
        PrintRatio("vscm sync of the edit (+ sync)", column(&Round::EditSync), "svn update + sync",
                   column(&Round::SvnUpdate));
  }
}

BENCHMARK(BM_CommandLineRoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
