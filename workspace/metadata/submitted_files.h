// SubmittedFiles: the content this workspace itself pushed in a submission, kept until the
// changelist that records it has been read into the history: per file, the revision with the
// size and last-write time the file had while it was pushed. The file server digested exactly
// those bytes, so a file whose size and time are still the same is that revision without being
// read again; any other file is matched by its content as usual. Stored as "Submitted.json" in
// the metadata folder (a map from workspace file UID to [revision, size, ticks]).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"

namespace vscm {

class SubmittedFiles {
 public:
  struct Entry {
    uint64_t WUID = 0;
    uint32_t Revision = 0;
    int64_t Size = 0;
    int64_t Ticks = 0;  // the file's last-write time, UTC ticks
  };

  explicit SubmittedFiles(std::string file) : file_(std::move(file)) {}

  // Adds the entries to the stored ones and saves at once: the next process is the one that
  // needs them.
  Status Record(const std::vector<Entry>& entries);
  // The file's entry once the history holds its revision (`head`, the file's newest revision,
  // has reached it); it is taken out, and the next SaveIfChanged drops it from the file. None
  // when there is none or the history has not got that far.
  std::optional<Entry> Take(uint64_t wuid, uint32_t head);
  // Drops the taken entries from the stored file (read again first, so that what another
  // process recorded since stays).
  Status SaveIfChanged();

 private:
  using Stored = std::map<uint64_t, std::vector<int64_t>>;
  Stored ReadStored() const;
  void LoadOnceLocked() VSCM_REQUIRES(mu_);

  const std::string file_;
  Mutex mu_;  // guards what follows
  bool loaded_ VSCM_GUARDED_BY(mu_) = false;
  Stored entries_ VSCM_GUARDED_BY(mu_);
  Stored taken_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
