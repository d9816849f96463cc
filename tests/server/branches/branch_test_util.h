// Helpers for tests of repositories and branches without a running server: a temporary
// repository folder, the server's user database and rules as the branch receives them, a
// file-operation counter, and builders of changelists and pending operations.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/json/json_text.h"
#include "server/branches/branch.h"
#include "server/branches/repository.h"
#include "tests/server/server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

inline int32_t Hash(std::string_view s) { return VorlenStringExtension::VorlenHashCode(s); }

// The repository "Proj" and its branches under a temporary server base.
class BranchWorld {
 public:
  BranchWorld() {
    QuietServerLog();
    rules_ = ServerRules::CreateNew();
    users_.Initialize();
  }

  // A user in one group, made when missing.
  void AddUser(const std::string& name, const std::string& group) {
    if (users_.FindUserGroupByName(group) == nullptr) {
      ASSERT_TRUE(users_.CreateUserGroup(group).IsOk());
    }
    ASSERT_TRUE(
        users_.CreateUser(name, name, "Password", group, {group}, false, std::nullopt, false)
            .IsOk());
  }
  ServerRules& rules() { return rules_; }
  UserDatabase& users() { return users_; }
  RepositoryRules& RepoRules() {
    auto& r = rules_.Repositories.insert_or_assign(Hash(repository_), RepositoryRules());
    return r;
  }
  // The rules of a branch of "Proj" (the repository's rules are made when missing).
  BranchRules& BranchRulesOf(const std::string& branch) {
    if (rules_.FindRepositoryRules(repository_) == nullptr) {
      RepositoryRules r;
      r.Name = repository_;
      rules_.Repositories.insert_or_assign(Hash(repository_), std::move(r));
    }
    RepositoryRules* repo = rules_.FindRepositoryRules(repository_);
    if (BranchRules* b = repo->Branches.Find(Hash(branch))) return *b;
    BranchRules b;
    b.Name = branch;
    return repo->Branches.insert_or_assign(Hash(branch), std::move(b));
  }

  // The texts are taken when a branch is built, as from the server's cache.
  BranchServices Services() {
    BranchServices s;
    s.RepositoriesFolder = (dir_ / "Repos").string() + "/";
    s.NextFileOpId = [this] { return next_op_++; };
    auto users = std::make_shared<const std::string>(*Utils::SerializeJson(users_, true));
    auto rules = std::make_shared<const std::string>(*Utils::SerializeJson(rules_, true));
    s.UserDatabaseText = [users] { return users; };
    s.FileServerDatabaseText = [] { return std::shared_ptr<const std::string>(); };
    s.RulesText = [rules] { return rules; };
    return s;
  }

  std::unique_ptr<Branch> Make(const std::string& name = "main", const Branch* parent = nullptr,
                               uint64_t root = 0) {
    auto b = std::make_unique<Branch>();
    BranchDesc d;
    d.Name = name;
    d.RepositoryName = repository_;
    d.ParentBranchName = parent ? parent->Name() : "root";
    d.RootRevisionCLID = root;
    b->Initialize(Services(), d, parent);
    return b;
  }

  std::filesystem::path BranchFolder(const std::string& name = "main") const {
    return dir_ / "Repos" / repository_ / "Branches" / name;
  }
  const std::filesystem::path& base() const { return dir_.path(); }
  const std::string& repository() const { return repository_; }
  int64_t next_op() const { return next_op_; }

 private:
  TempDir dir_;
  std::string repository_ = "Proj";
  UserDatabase users_;
  ServerRules rules_;
  int64_t next_op_ = 1;
};

inline ChangeList::Operation CLOp(std::string verb, const std::string& path, uint32_t rev = 1) {
  ChangeList::Operation op;
  op.Op = OpStringConverter::Verb(verb);
  op.F = path;
  op.RUID = Utils::GenerateUID(path);
  op.R = rev;
  return op;
}

inline std::shared_ptr<ChangeList> MakeCL(uint64_t id, std::vector<ChangeList::Operation> ops) {
  auto cl = std::make_shared<ChangeList>();
  cl->Id = id;
  cl->R = RepositoryStrings::Intern("Proj");
  cl->B = BranchStrings::Intern("main");
  cl->U = UserStrings::Intern("alice");
  cl->W = WorkspaceStrings::Intern("ws-one");
  cl->O = std::move(ops);
  return cl;
}

// A pending operation as a workspace sends it.
inline FileOperation PendingOp(const std::string& verb, const std::string& path,
                               const std::string& workspace = "ws-one") {
  return FileOperation("Proj", "main", 7, workspace, path, Utils::GenerateUID(path), verb, 1);
}

// A move as its two halves.
inline std::vector<FileOperation> MoveOps(const std::string& from, const std::string& to,
                                          const std::string& workspace = "ws-one") {
  FileOperation del = PendingOp("delete", from, workspace);
  FileOperation add = PendingOp("add", to, workspace);
  del.MD = ChangeList::MoveInformation{"main", to, add.RUID, 1};
  add.MS = ChangeList::MoveInformation{"main", from, del.RUID, 1};
  return {del, add};
}

inline FileOpRequest Request(std::vector<FileOperation> ops) {
  return FileOpRequest("Proj", "main", std::move(ops));
}

// The error codes of a refused FileOp, in order.
inline std::vector<ResultCode> ErrorCodes(const FileOpResult& r) {
  std::vector<ResultCode> codes;
  if (r.Errors) {
    for (const auto& e : *r.Errors) codes.push_back(e.ErrorCode);
  }
  return codes;
}

}  // namespace vscm::testing_util
