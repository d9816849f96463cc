// Untrusted pull answers from a file server, as the workspace's data client applies them: a
// pull session over real TLS on loopback against a file server whose answers the input scripts
// (a hostile or impersonated one). The input is split at NUL bytes: the names the files are to
// be written under (one per line, at most four), then per block request the answer, as
// "<raw size> <PullFileTransferBlockResult JSON>" ("-" for no raw frame after it). A request
// beyond the script, or one whose answer does not read, is refused with Failed. Nothing may
// crash or hang; nothing is written outside the session's folder, and only under the names
// given; the file server is asked once per answer it gave; the session's code is Ok exactly
// when it completed (a refusal passes the file server's own code on, whatever it is); a session
// that completed has every named file in place, and each finished file is reported once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "foundation/files/file_utils.h"
#include "foundation/json/json_text.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection_listener.h"
#include "foundation/text/log_manager.h"
#include "fuzz/internal/fuzz_input.h"
#include "fuzz/internal/scripted_pull_source.h"
#include "protocol/client/data_transfer_client.h"
#include "protocol/records/block_transfer_records.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vscm::fuzzing::Answer;
using vscm::fuzzing::kMaxAnswers;
using vscm::fuzzing::ReadScript;
using vscm::fuzzing::ScriptedFileServer;

constexpr size_t kMaxNames = 4;
constexpr uint64_t kSession = 9;

struct Setup {
  fs::path top;
  std::unique_ptr<ScriptedFileServer> server;
  std::shared_ptr<const vscm::Certificate> certificate;

  Setup() {
    vscm::RegisterProcessComponents();
    top = vscm::fuzzing::ProcessFolder("data-transfer-pull");
    std::error_code ec;
    fs::remove_all(top, ec);
    (void)vscm::LogManager::Configure((top / "log/Workspace.log").string(), false);
    server = std::make_unique<ScriptedFileServer>();
    certificate = std::make_shared<const vscm::Certificate>(
        vscm::Certificate::CreateSelfSigned("client").value());
  }
};

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "data_transfer_pull_fuzz: %s\n", what.c_str());
  std::abort();
}

// Every entry below `top` is the session's folder, a file or folder under one of `names`
// there, or the log.
void CheckWrittenOnlyUnderTheNames(const fs::path& top, const fs::path& root,
                                   const std::vector<std::string>& names) {
  std::set<fs::path> allowed{root, top / "log"};
  for (const std::string& name : names) {
    auto target = vscm::Utils::JoinPathUnderRoot(root, name);
    if (!target.ok()) continue;
    for (fs::path p = target->lexically_normal(); p.string().size() > root.string().size();
         p = p.parent_path()) {
      allowed.insert(p);
    }
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path p = it->path().lexically_normal();
    if (allowed.contains(p) || p.parent_path() == top / "log") continue;
    Fail("written where no name points: " + p.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const fs::path root = setup.top / "ws";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  const auto parts = vscm::fuzzing::SplitAtNul(
      std::string_view(reinterpret_cast<const char*>(data), size), kMaxAnswers + 1);
  std::vector<std::string> names;
  for (std::string_view list = parts[0]; names.size() < kMaxNames;) {
    const size_t end = std::min(list.find('\n'), list.size());
    names.emplace_back(list.substr(0, end));
    if (end == list.size()) break;
    list.remove_prefix(end + 1);
  }
  std::deque<Answer> script = ReadScript(parts);
  const size_t scripted = script.size();
  setup.server->SetScript(std::move(script));

  vscm::FileServerAuthPull auth;
  auth.User = "alice";
  auth.ContractId = kSession;
  vscm::DataTransferClient client("127.0.0.1", setup.server->port(), setup.certificate, auth);
  if (!client.connected()) Fail("the loopback file server could not be reached");
  vscm::DataTransferClient::PullOptions options;
  options.root = root;
  options.names = names;
  options.answer_timeout = 100ms;
  options.raw_timeout = 100ms;
  options.wait_for_fs_pause = 1ms;
  options.wait_for_fs_limit = 100ms;
  std::vector<size_t> finished;
  options.on_file_finished = [&](size_t index) { finished.push_back(index); };
  vscm::DataTransferClient::PullFailure failure;
  const vscm::ResultCode code = client.PullSession(kSession, options, &failure);

  if ((code == vscm::ResultCode::Ok) !=
      (failure.end == vscm::DataTransferClient::PullEnd::kComplete)) {
    Fail("the code and the end of the session disagree");
  }
  // Every request but one that got no answer was answered from the script or refused.
  if (setup.server->requests() > static_cast<int>(scripted) + 1) {
    Fail("the file server was asked again after it had refused");
  }
  std::set<size_t> once;
  for (size_t index : finished) {
    if (index >= names.size() || !once.insert(index).second) Fail("a file reported twice");
  }
  if (code == vscm::ResultCode::Ok) {
    for (const std::string& name : names) {
      auto target = vscm::Utils::JoinPathUnderRoot(root, name);
      if (!target.ok() || !fs::is_regular_file(*target, ec)) Fail("a completed file is missing");
    }
  }
  CheckWrittenOnlyUnderTheNames(setup.top, root, names);
  return 0;
}
