// Costs of the cryptography and persistence operations that callers pay per login or per save.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "cli/startup.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/file_persistence.h"

namespace vscm {
namespace {

void BM_GenerateVorlenKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Crypto::GenerateVorlenKey("a password"));
}
BENCHMARK(BM_GenerateVorlenKey);

void BM_EncryptDecryptString(benchmark::State& state) {
  // The key is derived once, outside the timed loop, so the figures hold only the cipher work and
  // not the derivation measured above.
  const VorlenKey key = *Crypto::GenerateVorlenKey("k");
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string cipher = *Crypto::EncryptString(text, key);
    benchmark::DoNotOptimize(Crypto::DecryptString(cipher, &key));
  }
  // Each iteration encrypts and decrypts the text but counts its size once, so the rate is that of
  // a full round trip.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptDecryptString)->Arg(256)->Arg(1 << 20);

void BM_DeflateInflate(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20);
  // The bytes repeat every 97 positions with values 0 to 96 (i = 4 gives 124 % 97 = 27), so the
  // input is the same in every run and compresses well.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 % 97);
  for (auto _ : state) {
    auto packed = Crypto::CompressByteArray(data, Crypto::CompressionLevel::Fastest);
    benchmark::DoNotOptimize(Crypto::Decompress(*packed));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DeflateInflate);

void BM_AtomicSave(benchmark::State& state) {
  RegisterProcessComponents();
  // mkdtemp overwrites the X's in place, so the template must be a mutable string that outlives
  // the call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vscm-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  VorlenKey record;
  // The argument sets the length of this field, not the size of the saved file.
  record.DerivedBytes = std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Utils::SerializeAndSaveToFile(record, dir / "state.json", nullptr, /*safe=*/true));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AtomicSave)->Arg(1024)->Arg(1 << 20);

}  // namespace
}  // namespace vscm
