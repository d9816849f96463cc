#include "protocol/client/data_transfer_client.h"

#include <fstream>
#include <map>

#include "foundation/files/file_stream_splitter.h"
#include "foundation/net/tcp_connection_frame_limits.h"

namespace vscm {

DataTransferClient::DataTransferClient(const std::string& host, int port,
                                       std::shared_ptr<const Certificate> certificate,
                                       const Auth& auth,
                                       std::optional<std::string> file_server_sha256)
    : connection_(TcpConnection::Create(nullptr, TcpConnectionFrameLimits::Default,
                                        TcpConnectionTimeouts::Default)) {
  connection_->set_OnReceiveCommand([this](TcpConnection&, std::unique_ptr<Record> r) {
    std::lock_guard lock(mu_);
    commands_.push_back(std::move(r));
    cv_.notify_all();
  });
  connection_->set_OnReceiveRawData([this](TcpConnection&, std::span<const uint8_t> b) {
    std::lock_guard lock(mu_);
    raws_.emplace_back(b.begin(), b.end());
    cv_.notify_all();
  });
  // The contract names the file server's certificate; without it the caller has already
  // decided whom it talks to.
  if (!file_server_sha256) {
    connection_->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  }
  connected_ = connection_->SetUpAsClientSide(host, port, std::move(certificate), false,
                                              file_server_sha256, std::nullopt) &&
               connection_->SendCommand(auth);
}

DataTransferClient::~DataTransferClient() { connection_->Close(); }

std::unique_ptr<Record> DataTransferClient::NextRecord() {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, kAnswerTimeout, [&] { return !commands_.empty(); })) return nullptr;
  auto r = std::move(commands_.front());
  commands_.pop_front();
  return r;
}

std::optional<Bytes> DataTransferClient::NextRaw() {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, kAnswerTimeout, [&] { return !raws_.empty(); })) return std::nullopt;
  Bytes b = std::move(raws_.front());
  raws_.pop_front();
  return b;
}

void DataTransferClient::SendBlock(uint64_t id, int64_t block_id, const Bytes& data,
                                   FileStreamSegments segments, bool completion) {
  if (data.empty()) {
    const Bytes filler(4, 0);
    connection_->SendRawData(filler.data(), filler.size());
  } else {
    connection_->SendRawData(data.data(), data.size());
  }
  connection_->SendCommand(
      PushFileTransferBlockRequest(id, block_id, std::move(segments), completion, false));
}

ResultCode DataTransferClient::Push(const FileServerPushContractRequest& contract,
                                    const std::filesystem::path& source) {
  connection_->SendCommand(InitiatePushRequest(contract.Id));
  auto init = Next<InitiatePushResult>();
  if (!init) return ResultCode::Timeout;
  if (init->Code != ResultCode::Ok) return init->Code;
  int64_t allowed = init->CanReceivedUpToBlockId;
  std::vector<std::string> names;
  std::map<std::string, uint32_t> revisions;
  for (const auto& f : *contract.FilesToTransfer) {
    if (!f || !f->Filename || f->Filename->empty()) return ResultCode::InvalidParameters;
    names.push_back(f->Filename->substr(1));
    revisions[*f->Filename] = f->Revision;
  }
  FileStreamSplitter splitter;
  splitter.InitializeAndGo(source, names, init->DesiredBlockSize);
  FileStreamBlock block;
  int queued_blocks = 0;
  int64_t queued_bytes = 0, waited = 0;
  while (splitter.FetchNextAvailableBlock(block, queued_blocks, queued_bytes, waited)) {
    while (block.BlockId >= allowed) {
      auto r = Next<PushFileTransferBlockResponse>();
      if (!r) return ResultCode::Timeout;
      if (r->Code != ResultCode::FileTransferContinue) return r->Code;
      allowed = std::max(allowed, r->CanReceivedUpToBlockId);
    }
    FileStreamSegments segments = *block.Segments;
    for (auto& s : segments) {
      s.F = "/" + s.F.value_or("");
      s.R = revisions[*s.F];
    }
    const Bytes data(block.Data->begin(), block.Data->begin() + block.DataUsed);
    SendBlock(contract.Id, block.BlockId, data, std::move(segments), block.LastBlock);
    splitter.ReturnBuffer(std::move(*block.Data));
  }
  for (;;) {
    auto r = Next<PushFileTransferBlockResponse>();
    if (!r) return ResultCode::Timeout;
    if (r->Code != ResultCode::FileTransferContinue) return r->Code;
  }
}

ResultCode DataTransferClient::Pull(uint64_t id,
                                    const std::vector<std::filesystem::path>& targets) {
  size_t index = 0;
  std::unique_ptr<std::ofstream> out;
  for (;;) {
    connection_->SendCommand(PullFileTransferBlockRequest(id, false));
    auto r = Next<PullFileTransferBlockResult>();
    if (!r) return ResultCode::Timeout;
    if (r->Code != ResultCode::Ok) return r->Code;
    auto raw = NextRaw();
    if (!raw) return ResultCode::Timeout;
    for (const auto& s : *r->Segments) {
      if (s.I == 1) {
        if (index >= targets.size()) return ResultCode::Failed;
        std::filesystem::create_directories(targets[index].parent_path());
        out = std::make_unique<std::ofstream>(targets[index], std::ios::binary);
      }
      if (!out || static_cast<size_t>(s.DP + s.DS) > raw->size()) return ResultCode::Failed;
      out->write(reinterpret_cast<const char*>(raw->data() + s.DP), s.DS);
      if (s.I == s.C) {
        out.reset();
        ++index;
      }
    }
    if (r->EndSession) return index == targets.size() ? ResultCode::Ok : ResultCode::Failed;
  }
}

}  // namespace vscm
