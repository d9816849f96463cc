// Cost of one log entry (line formatting, and the whole synchronous append under the lock) and of
// catalogue look-ups with formatting, the paths every component takes on each log line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/text/log_manager.h"
#include "foundation/text/text.h"

namespace vscm {
namespace {

void BM_FormatLine(benchmark::State& state) {
  const DateTimeOffset now = DateTimeOffset::Now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        LogSink::FormatLine("INFO", now, "[WorkspaceHelper]", "Sync to revision (1234ms)"));
  }
}
BENCHMARK(BM_FormatLine);

void BM_AppendEntry(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vscm_log_bench_" + std::to_string(::getpid()));
  {
    LogSink sink;
    if (!sink.Configure((dir / "bench.log").string(), false).ok()) {
      state.SkipWithError("cannot configure the log");
      return;
    }
    for (auto _ : state) sink.Write("[bench]", "INFO", "Client established connection.");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendEntry);

void BM_DiagTextFormatted(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Text::Diag(DiagTextId::Common_Log_ClientFaulted, {"127.0.0.1:5000", "timeout"}));
  }
}
BENCHMARK(BM_DiagTextFormatted);

void BM_UserTextTranslated(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Text::GetByKey("Workspace_Status_ReceivingFilesFromEndpoint",
                                            std::string_view("ja-JP"), {}));
  }
}
BENCHMARK(BM_UserTextTranslated);

}  // namespace
}  // namespace vscm
