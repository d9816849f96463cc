// The repository commands: creating a repository, deleting a branch with its files, and the
// listing of the repositories a user may read with their branches. Creation and deletion print
// nothing of their own: the exit code tells the outcome.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/console/console.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/user_database.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

namespace {

// The option's value as typed (not trimmed: the server judges the name); empty when blank.
std::string RequiredOption(const ParsedArgs& parsed, std::string_view key) {
  std::string value;
  parsed.TryGetOption(key, &value);
  return ArgText::IsBlank(value) ? std::string() : value;
}

int Missing(std::string_view key) {
  Console::ErrLine("Missing required option: " + std::string(key));
  return 2;
}

// Blank names dropped, the first of names equal ignoring case kept, sorted ignoring case.
std::vector<std::string> ListedNames(const std::optional<std::vector<std::string>>& names) {
  std::vector<std::string> out;
  std::set<std::string, OrdinalIgnoreCaseLess> seen;
  for (const std::string& name : names.value_or(std::vector<std::string>())) {
    if (ArgText::IsBlank(name) || !seen.insert(name).second) continue;
    out.push_back(name);
  }
  std::stable_sort(out.begin(), out.end(), OrdinalIgnoreCaseLess());
  return out;
}

}  // namespace

int VSCM::ExecuteNewRepository(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  const std::string repository = RequiredOption(parsed, "repository");
  if (repository.empty()) return Missing("repository");
  return ExitCodeFromResult(client->CreateRepository(repository).get());
}

int VSCM::ExecuteDeleteBranch(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  const std::string repository = RequiredOption(parsed, "repository");
  if (repository.empty()) return Missing("repository");
  const std::string branch = RequiredOption(parsed, "branch");
  if (branch.empty()) return Missing("branch");
  return ExitCodeFromResult(client->DeleteBranch(repository, branch).get());
}

int VSCM::ExecuteListRepositories(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  const std::shared_ptr<GetServerInfoResult> info = client->GetServerInfo();
  if (info == nullptr || info->Code != ResultCode::Ok) {
    Console::ErrLine("Failed to retrieve server info");
    return ExitCodeFromResult(info.get());
  }
  const std::vector<std::string> repositories = ListedNames(info->RepositoryNames);
  if (repositories.empty()) {
    Console::OutLine("No repositories found.");
    return 0;
  }
  Console::OutLine("Repositories:");
  int exit_code = 0;
  for (const std::string& repository : repositories) {
    Console::OutLine("  " + repository);
    const std::shared_ptr<GetRepositoryInfoResult> branches = client->GetRepositoryInfo(repository);
    if (branches == nullptr || branches->Code != ResultCode::Ok) {
      // The listing goes on; the first failure decides the exit code.
      const std::string message(ArgText::Trim(branches ? branches->Msg.value_or("") : ""));
      Console::OutLine("    <" + (message.empty() ? "Unable to fetch branches." : message) + ">");
      if (exit_code == 0) exit_code = ExitCodeFromResult(branches.get());
      continue;
    }
    const std::vector<std::string> names = ListedNames(branches->BranchNames);
    if (names.empty()) Console::OutLine("    <no branches>");
    for (const std::string& name : names) Console::OutLine("    " + name);
  }
  return exit_code;
}

}  // namespace vscm
