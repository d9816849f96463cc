// Untrusted push blocks at a file server: a push contract and a stream of block messages, each
// with the size of the raw frame before it. The contract's folder comes from the contract as the
// file server names it; every block goes through the file server's block check and, when it
// passes, to a combiner writing under that folder, as the data plane hands it over. The input is
// split at NUL bytes: the contract's JSON, then per block "<raw size> <block message JSON>".
// Nothing may crash or hang, and nothing may appear outside the contract's folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "fileserver/transfer/transfer_contracts.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/json/json_text.h"
#include "foundation/text/log_manager.h"
#include "fuzz/internal/fuzz_input.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/transfer_contract_records.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxBlocks = 8;
constexpr size_t kMaxRawBytes = 1 << 16;

const fs::path& Top() {
  static const fs::path top = [] {
    const fs::path dir = vscm::fuzzing::ProcessFolder("push-fuzz");
    (void)vscm::LogManager::Configure((dir / "log/FileServer.log").string(), false);
    return dir / "top";
  }();
  return top;
}

// True when `outer`'s components begin `inner`'s (both normal, absolute).
bool Begins(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// Every entry below `top` is inside `root`, or a folder on the way to it.
void CheckEverythingUnder(const fs::path& top, const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path p = it->path().lexically_normal();
    if (Begins(root, p) || (Begins(p, root) && it->is_directory())) continue;
    fprintf(stderr, "written outside the contract's folder: %s\n", p.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  const fs::path& top = Top();
  std::error_code ec;
  fs::remove_all(top, ec);
  const auto parts = vscm::fuzzing::SplitAtNul(
      std::string_view(reinterpret_cast<const char*>(data), size), kMaxBlocks + 1);
  auto contract = vscm::Utils::DeserializeJson<vscm::FileServerPushContractRequest>(parts[0]);
  if (!contract.ok() || !contract->has_value()) return 0;
  vscm::FileServerPushContractRequest& c = **contract;
  if (!c.Validate()) return 0;
  auto folder = vscm::PushContractFolder(c);
  if (!folder.ok()) return 0;
  const std::string base = (top / "base").string() + "/";
  fs::path root = fs::path(base + *folder).lexically_normal();
  if (root.filename().empty()) root = root.parent_path();  // a folder named with its "/"
  fs::create_directories(root, ec);

  vscm::TransferContracts::PushContractBlockValidationState state;
  state.RootPath = base + *folder;
  vscm::FileStreamCombiner combiner;
  combiner.Initialize(state.RootPath, true, nullptr);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    const size_t space = part.find(' ');
    if (space == std::string_view::npos || space > 6) break;
    const size_t raw_size = std::min<size_t>(
        std::strtoul(std::string(part.substr(0, space)).c_str(), nullptr, 10), kMaxRawBytes);
    auto request =
        vscm::Utils::DeserializeJson<vscm::PushFileTransferBlockRequest>(part.substr(space + 1));
    if (!request.ok() || !request->has_value()) break;
    vscm::PushFileTransferBlockRequest& r = **request;
    if (!r.Validate()) break;
    if (!vscm::TransferContracts::ValidateAndAdvancePushContractBlock(c, state, r, raw_size,
                                                                      base)) {
      break;
    }
    // The block as the data plane hands it to the combiner.
    vscm::FileStreamBlock block;
    block.BlockId = r.BlockId;
    int64_t used = 0;
    for (const auto& seg : *r.Segments) {
      vscm::FileStreamBlock::Segment s = seg;
      s.FWR = seg.F;
      s.F = vscm::TransferContracts::StoredName(c, seg);
      used += seg.DS;
      block.Segments->push_back(std::move(s));
    }
    block.DataUsed = used;
    block.Data = vscm::Bytes(raw_size, static_cast<uint8_t>('a' + i));
    combiner.AddBlock(std::move(block));
    if (r.ContractCompletion || combiner.State() != vscm::FileTransferState::Running) break;
  }
  combiner.Finish();
  (void)combiner.MD5Results();
  CheckEverythingUnder(top, root);
  return 0;
}
