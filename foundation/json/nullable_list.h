// NullableList<T>: a list member that a stored record may hold as null. It walks like an empty
// list, so code that reads it needs no case of its own, and a list read from JSON null is
// written back as null (left out as a member) for as long as nothing is put in it.
#pragma once

#include <utility>
#include <vector>

#include "foundation/json/json_traits.h"

namespace vscm {

template <class T>
class NullableList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  NullableList() = default;
  NullableList(std::vector<T> items) : std::vector<T>(std::move(items)) {}  // NOLINT: a list

  // Null: read from JSON null and still empty.
  bool is_null() const { return null_ && this->empty(); }
  void set_null() {
    this->clear();
    null_ = true;
  }

 private:
  bool null_ = false;
};

template <class T>
struct JsonTraits<NullableList<T>> {
  static void Write(JsonWriter& w, const NullableList<T>& v) {
    if (v.is_null()) {
      w.Null();
    } else {
      JsonTraits<std::vector<T>>::Write(w, v);
    }
  }
  static void Read(JsonReader& r, NullableList<T>& v) {
    if (r.TryReadNull()) {
      v.set_null();
      return;
    }
    v = NullableList<T>();
    JsonTraits<std::vector<T>>::Read(r, v);
  }
  static bool IsDefault(const NullableList<T>& v) { return v.is_null(); }
};

}  // namespace vscm
