// A child process for the crash tests of the server's stored state: it opens (creates or
// loads) the state of the server "VORLEN" under the location given as its argument, exactly as
// start-up does, prints "READY <next id>", then allocates server ids without end, printing
// "ID <id>" for each one it was handed. Between ids it also rewrites the user database, the
// key map and the rules, so that a kill can land in any of their saves. The test kills it with
// SIGKILL at random moments.
//
// Exit codes: 2 wrong arguments, 3 the state did not open (the text follows "ERROR"),
// 4 an allocation failed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/startup.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/log_manager.h"
#include "server/storage/server_state.h"
#include "tests/server/crash/host_output.h"

namespace {

using vscm::testing_util::WriteLine;

}  // namespace

int main(int argc, char** argv) {
  using namespace vscm;
  if (argc != 2) return 2;
  RegisterProcessComponents();
  const std::string location = argv[1];
  (void)LogManager::Configure(location + "/host.log", /*console_echo=*/false);
  auto base = ServerPaths::BasePathFor(location, "VORLEN");
  if (!base.ok()) return 2;
  ServerState state;
  if (Status opened = state.Open(ServerPaths::ForBase(*base), "VORLEN"); !opened.ok()) {
    WriteLine("ERROR " + opened.message());
    return 3;
  }
  WriteLine("READY " + std::to_string(state.ids().NextAvailableId()));
  for (int n = 0; n < 1000000; ++n) {
    Result<uint64_t> id = state.ids().ObtainNextAvailableServerId();
    if (!id.ok()) {
      WriteLine("FAIL " + id.status().message());
      return 4;
    }
    WriteLine("ID " + std::to_string(*id));
    // A user, its key and a rule per id (among a bounded set, so that the files stay small):
    // every core file is rewritten again and again.
    const std::string user = "user" + std::to_string(*id % 200);
    UserDatabase& users = state.store().user_database();
    (void)users.CreateUser(user, user, "Password", "FileServers", {"FileServers"}, false,
                           std::nullopt, false);
    const int32_t uid = VorlenStringExtension::VorlenHashCode(user);
    state.store().SetUserKey(uid, *Crypto::GenerateVorlenKey(user));
    state.store().rules().AccessPerGroup[uid] = static_cast<AccessLevel>(*id % 6);
    state.store().SaveUserKeys();
    state.store().SaveUserDatabase();
    state.store().SaveRules();
  }
  return 0;
}
