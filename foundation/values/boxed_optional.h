// BoxedOptional<T>: an optional value kept on the heap, for a large member that most records
// leave empty (a changelist operation's move records): an empty one costs one pointer. It copies
// and compares by value, like std::optional, and converts to and from it.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace vscm {

template <class T>
class BoxedOptional {
 public:
  BoxedOptional() = default;
  BoxedOptional(std::nullopt_t) {}  // NOLINT: as std::optional
  BoxedOptional(T value) : box_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  BoxedOptional(const std::optional<T>& value)                             // NOLINT
      : box_(value ? std::make_unique<T>(*value) : nullptr) {}
  BoxedOptional(const BoxedOptional& other)
      : box_(other.box_ ? std::make_unique<T>(*other.box_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(const BoxedOptional& other) {
    if (this != &other) box_ = other.box_ ? std::make_unique<T>(*other.box_) : nullptr;
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) {
    box_.reset();
    return *this;
  }
  ~BoxedOptional() = default;

  template <class... Args>
  T& emplace(Args&&... args) {
    box_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *box_;
  }
  void reset() { box_.reset(); }

  bool has_value() const { return box_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *box_; }
  const T& operator*() const { return *box_; }
  T* operator->() { return box_.get(); }
  const T* operator->() const { return box_.get(); }
  T& value() {
    if (!box_) throw std::bad_optional_access();
    return *box_;
  }
  const T& value() const {
    if (!box_) throw std::bad_optional_access();
    return *box_;
  }

  std::optional<T> ToOptional() const { return box_ ? std::optional<T>(*box_) : std::nullopt; }
  operator std::optional<T>() const { return ToOptional(); }  // NOLINT: as the value it holds

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    return a.box_ == nullptr ? b.box_ == nullptr : b.box_ != nullptr && *a.box_ == *b.box_;
  }
  friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
    return a.box_ == nullptr ? !b.has_value() : b.has_value() && *a.box_ == *b;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return a.box_ == nullptr; }

 private:
  std::unique_ptr<T> box_;  // null: no value
};

}  // namespace vscm
