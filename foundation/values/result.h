// Status and Result<T>: the thin error-carrying return values used inside the libraries. A
// Status is a ResultCode plus a message for logs; Result<T> holds either a value or a Status.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "foundation/values/result_code.h"

namespace vscm {

class [[nodiscard]] Status {
 public:
  Status() = default;  // Ok
  Status(ResultCode code, std::string message) : code_(code), message_(std::move(message)) {}
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(ResultCode::Failed, std::move(message)); }

  bool ok() const { return code_ == ResultCode::Ok; }
  ResultCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  ResultCode code_ = ResultCode::Ok;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : v_(std::move(status)) {
    if (std::get<Status>(v_).ok()) std::abort();  // an Ok status carries no value
  }

  bool ok() const { return v_.index() == 0; }
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(v_);
  }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace vscm

#define VSCM_RETURN_IF_ERROR(expr)            \
  do {                                        \
    ::vscm::Status vscm_status_ = (expr);     \
    if (!vscm_status_.ok()) return vscm_status_; \
  } while (0)

#define VSCM_CONCAT_INNER_(a, b) a##b
#define VSCM_CONCAT_(a, b) VSCM_CONCAT_INNER_(a, b)
#define VSCM_ASSIGN_OR_RETURN(lhs, expr) \
  VSCM_ASSIGN_OR_RETURN_IMPL_(VSCM_CONCAT_(vscm_result_, __LINE__), lhs, expr)
#define VSCM_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return tmp.status();               \
  lhs = std::move(tmp).value()

// Aborts with a message when an invariant is broken; never undefined behaviour.
#define VSCM_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) ::vscm::internal::CheckFailed(#cond, __FILE__, __LINE__);            \
  } while (0)

namespace vscm::internal {
[[noreturn]] void CheckFailed(const char* cond, const char* file, int line);
}
