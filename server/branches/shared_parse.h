// SharedParse: one reading of a server-wide record text (the file-server database, the rules)
// that every branch reading the same text shares. Each branch keeps such a record as its own
// read-only copy, and the file-server database has an entry per repository: read once per
// branch, a start or a change of the database costs branches x repositories.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/json/json_text.h"
#include "foundation/values/result.h"

namespace vscm {

template <class T>
class SharedParse {
 public:
  // The record `text` reads as (null for the JSON literal null), or the reading's error; the
  // same object for every call with the same text until another text is read. Any thread.
  Result<std::shared_ptr<const T>> Get(std::string_view text) {
    std::lock_guard lock(mu_);
    if (!read_ || text != text_) {
      auto value = Utils::DeserializeJson<T>(text);
      text_ = std::string(text);
      read_ = true;
      status_ = value.ok() ? Status::Ok() : value.status();
      record_ = value.ok() && value->has_value() ? std::make_shared<const T>(std::move(**value))
                                                 : nullptr;
    }
    if (!status_.ok()) return status_;
    return record_;
  }

 private:
  std::mutex mu_;
  bool read_ = false;
  std::string text_;
  Status status_ = Status::Ok();
  std::shared_ptr<const T> record_;
};

// Through `shared` when there is one, otherwise a reading of this caller's own.
template <class T>
Result<std::shared_ptr<const T>> ReadShared(SharedParse<T>* shared, std::string_view text) {
  if (shared != nullptr) return shared->Get(text);
  auto value = Utils::DeserializeJson<T>(text);
  if (!value.ok()) return value.status();
  if (!value->has_value()) return std::shared_ptr<const T>();
  return std::make_shared<const T>(std::move(**value));
}

}  // namespace vscm
