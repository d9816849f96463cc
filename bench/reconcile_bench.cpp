// Reconcile of a whole workspace against `git status` on the same tree, in the same run: an
// unchanged workspace of 100,000 small files, and a 2 GiB tree of 1,984 files with one file
// edited in place (same size, new time, so one content is hashed). Each benchmark reports the
// reconcile's milliseconds, git's, and their ratio (below 1: the reconcile is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/startup.h"
#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "workspace/ignore/ignore_rule_loader.h"
#include "workspace/links/repository_link_set.h"
#include "workspace/reconcile/workspace_reconciler.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSmallIterations = 10;

// One workspace model over a tree on disk that is also a git repository.
class Tree {
 public:
  Tree(const std::string& tag, int folders, int files_per_folder, size_t file_size)
      : base_(fs::temp_directory_path() /
              ("vscm-reconcile-bench-" + tag + "-" + std::to_string(::getpid()))),
        root_((base_ / "root").string()),
        meta_((base_ / "meta").string()),
        revisions_(FileRevisions::Files{meta_ + "/oodf.json", meta_ + "/FilesDeleted.json",
                                        meta_ + "/Revisions.json",
                                        meta_ + "/LastAccessTimes.json"}),
        index_(root_, revisions_, nullptr),
        folder_history_(meta_ + "/FolderHistory.json"),
        tags_(meta_ + "/ChangelistTags.json"),
        links_(RepositoryLinkSet::Settings{meta_, false, false}, index_, folder_history_, tags_,
               nullptr),
        loader_(root_, index_, links_, nullptr),
        reconciler_(root_, index_, loader_, [](std::shared_ptr<Request>) {}) {
    fs::create_directories(meta_);
    RepositoryMap map("bench");
    RepositoryMap::Entry entry;
    entry.Repository = "Game";
    entry.Branch = "main";
    entry.WorkspacePath = "";
    map.Entries.push_back(entry);
    links_.LoadRepositoryLinks(map);

    auto cl = std::make_unique<ChangeList>();
    cl->Id = 1;
    cl->R = RepositoryStrings::Intern("Game");
    cl->B = BranchStrings::Intern("main");
    cl->U = UserStrings::Intern("bench");
    cl->W = WorkspaceStrings::Intern("bench-desk");
    cl->O.emplace();
    std::string content(file_size, 'x');
    for (int d = 0; d < folders; ++d) {
      const std::string folder = "/assets/set" + std::to_string(d);
      fs::create_directories(root_ + folder);
      for (int f = 0; f < files_per_folder; ++f) {
        const std::string name = folder + "/file" + std::to_string(f) + ".dat";
        const std::string stamp = name + "\n";
        std::copy_n(stamp.begin(), std::min(stamp.size(), content.size()), content.begin());
        {
          std::ofstream out(root_ + name, std::ios::binary);
          out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        ChangeList::Operation op;
        op.Op = OpStringConverter::Intern("add");
        op.F = name;
        op.RUID = Utils::GenerateUID(name);
        op.R = 1;
        op.FS = static_cast<int64_t>(content.size());
        op.MD5 = Utils::CalculateMD5(root_ + name);
        cl->O->push_back(std::move(op));
        names_.push_back(name);
      }
    }
    links_.AddRepositoryChangeList(*links_.Links().front(), std::move(cl));
    // As a sync leaves them: at the head revision.
    for (const std::string& name : names_) {
      const uint64_t wuid = Utils::GenerateUID(name);
      revisions_.SetRevision(wuid, 1);
      index_.GetWorkspaceFileByWUID(wuid)->SetNewRevisionAvailable(false);
    }
    for (RepositoryLink* link : links_.Links()) loader_.ReloadIgnoreRulesForRepositoryLink(*link);
    loader_.RefreshIgnoreFlagsRecursively(*index_.RootDirectory());
    ReconcileAll();  // records every copy's time, as a synced workspace has them

    // The repository's own folder lies beside the tree, so the reconcile does not walk it.
    git_ = "git --git-dir='" + (base_ / "git").string() + "' --work-tree='" + root_ + "' ";
    const std::string git = "cd '" + root_ + "' && " + git_ + "init -q && " + git_ + "add -A && " +
                            git_ +
                            "-c user.name=bench -c user.email=bench@localhost commit -qm base";
    git_ok_ = std::system((git + " > /dev/null 2>&1").c_str()) == 0;
    GitStatus();  // git's index stats settle after its first status
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  void ReconcileAll() {
    RequestReconcileDirectory request;
    request.Path = root_;
    request.Recursive = true;
    reconciler_.ReconcileDirectory(request);
  }
  bool GitStatus() const {
    const std::string command =
        "cd '" + root_ + "' && " + git_ + "status --porcelain > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  // Rewrites one file in place with the same size and a new time.
  void EditOne() {
    const std::string path = root_ + names_[names_.size() / 2];
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
    file.put(static_cast<char>('a' + (edits_++ % 26)));
    file.close();
    fs::last_write_time(path, fs::file_time_type::clock::now());
  }
  bool GitOk() const { return git_ok_; }
  // The parallel disk read alone, as the reconcile starts with it.
  void ReadTree() const {
    benchmark::DoNotOptimize(
        ListLocalTree(root_, WorkspaceReconciler::kTreeReadThreads, nullptr).size());
  }
  int64_t Md5Computations() const { return reconciler_.Md5Computations(); }
  int64_t FastChecksPassed() const { return reconciler_.FastChecksPassed(); }

 private:
  fs::path base_;
  std::string root_;
  std::string meta_;
  FileRevisions revisions_;
  WorkspaceIndex index_;
  FolderHistory folder_history_;
  ChangeListTags tags_;
  RepositoryLinkSet links_;
  IgnoreRuleLoader loader_;
  WorkspaceReconciler reconciler_;
  std::vector<std::string> names_;
  std::string git_;  // the git command with its repository and work tree
  bool git_ok_ = false;
  int edits_ = 0;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Run(benchmark::State& state, Tree& tree, bool edit) {
  if (!tree.GitOk()) {
    state.SkipWithError("git could not make the reference repository");
    return;
  }
  double reconcile_ms = 0, git_ms = 0, read_ms = 0;
  for (auto _ : state) {
    if (edit) {
      state.PauseTiming();
      tree.EditOne();
      state.ResumeTiming();
    }
    auto start = Clock::now();
    tree.ReconcileAll();
    reconcile_ms += Ms(Clock::now() - start);
    state.PauseTiming();
    start = Clock::now();
    tree.GitStatus();
    git_ms += Ms(Clock::now() - start);
    start = Clock::now();
    tree.ReadTree();
    read_ms += Ms(Clock::now() - start);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reconcile_ms"] = reconcile_ms / n;
  state.counters["git_status_ms"] = git_ms / n;
  state.counters["disk_read_ms"] = read_ms / n;
  state.counters["ratio_to_git"] = reconcile_ms / git_ms;
  state.counters["md5_total"] = static_cast<double>(tree.Md5Computations());
  state.counters["fast_folders"] = static_cast<double>(tree.FastChecksPassed());
}

void BM_ReconcileUnchanged100kFiles(benchmark::State& state) {
  RegisterProcessComponents();
  Tree tree("small", 1000, 100, 64);
  Run(state, tree, /*edit=*/false);
}
BENCHMARK(BM_ReconcileUnchanged100kFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSmallIterations);

void BM_Reconcile2GiBTreeOneFileEdited(benchmark::State& state) {
  RegisterProcessComponents();
  // 1,984 files of 1,082,401 bytes: 2 GiB in all.
  Tree tree("large", 62, 32, 1'082'401);
  Run(state, tree, /*edit=*/true);
}
BENCHMARK(BM_Reconcile2GiBTreeOneFileEdited)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vscm
