// A branch outside a running server, for the crash-test host and the benchmarks: "Proj/main"
// under a folder, with one user "alice" whose group "Staff" may write the repository, and a
// file-operation counter of its own that continues above what the branch has stored.
#pragma once

#include <memory>
#include <string>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/json/json_text.h"
#include "server/branches/branch.h"

namespace vscm::testing_util {

inline std::unique_ptr<Branch> LoadStandaloneMain(const std::string& location) {
  static const auto texts = [] {
    UserDatabase users;
    (void)users.CreateUserGroup("Staff");
    (void)users.CreateUser("alice", "alice", "Password", "Staff", {"Staff"}, false, std::nullopt,
                           false);
    ServerRules rules = ServerRules::CreateNew();
    RepositoryRules repo;
    repo.AccessPerGroup.insert_or_assign(VorlenStringExtension::VorlenHashCode("Staff"),
                                         AccessLevel::Write);
    rules.Repositories.insert_or_assign(VorlenStringExtension::VorlenHashCode("Proj"), repo);
    return std::make_pair(std::make_shared<const std::string>(*Utils::SerializeJson(users, true)),
                          std::make_shared<const std::string>(*Utils::SerializeJson(rules, true)));
  }();
  BranchServices services;
  services.RepositoriesFolder = location + "/Repos/";
  auto next_id = std::make_shared<int64_t>(1);
  services.NextFileOpId = [next_id] { return (*next_id)++; };
  services.UserDatabaseText = [u = texts.first] { return u; };
  services.FileServerDatabaseText = [] { return std::shared_ptr<const std::string>(); };
  services.RulesText = [r = texts.second] { return r; };
  BranchDesc desc;
  desc.Name = "main";
  desc.RepositoryName = "Proj";
  desc.ParentBranchName = "root";
  auto branch = std::make_unique<Branch>();
  branch->Initialize(services, desc, nullptr);
  *next_id = static_cast<int64_t>(branch->NextOperationId());
  return branch;
}

}  // namespace vscm::testing_util
