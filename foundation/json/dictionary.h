// Dictionary<K, V>: a hash map that enumerates its entries in slot order, the way stored maps
// are written: entries in insertion order, except that an entry added after a removal takes the
// slot most recently freed. Stored rule trees and bindings are written in this order, so a file
// read and written again keeps its member order byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/json/json_traits.h"

namespace vscm {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class Dictionary {
 public:
  using key_type = K;
  using mapped_type = V;
  // The key of a slot must not be changed through an iterator.
  using value_type = std::pair<K, V>;

  template <bool Const>
  class Iterator {
   public:
    using Entry = std::pair<K, V>;
    using Slots = std::conditional_t<Const, const std::vector<std::optional<Entry>>,
                                     std::vector<std::optional<Entry>>>;
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Entry;
    using reference = std::conditional_t<Const, const Entry&, Entry&>;
    using pointer = std::conditional_t<Const, const Entry*, Entry*>;

    Iterator() = default;
    Iterator(Slots* slots, size_t i) : slots_(slots), i_(i) { Skip(); }
    reference operator*() const { return *(*slots_)[i_]; }
    pointer operator->() const { return &*(*slots_)[i_]; }
    Iterator& operator++() {
      ++i_;
      Skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    void Skip() {
      while (i_ < slots_->size() && !(*slots_)[i_]) ++i_;
    }
    Slots* slots_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  Dictionary() = default;
  Dictionary(std::initializer_list<std::pair<K, V>> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }

  iterator begin() { return iterator(&slots_, 0); }
  iterator end() { return iterator(&slots_, slots_.size()); }
  const_iterator begin() const { return const_iterator(&slots_, 0); }
  const_iterator end() const { return const_iterator(&slots_, slots_.size()); }

  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  bool contains(const K& key) const { return index_.count(key) != 0; }

  V* Find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second]->second;
  }
  const V* Find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &slots_[it->second]->second;
  }

  // Replaces the value of an existing key in place; a new key takes the most recently freed
  // slot, or goes to the end.
  V& insert_or_assign(const K& key, V value) {
    if (V* existing = Find(key)) {
      *existing = std::move(value);
      return *existing;
    }
    size_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      slots_[slot].emplace(key, std::move(value));
    } else {
      slot = slots_.size();
      slots_.emplace_back(std::in_place, key, std::move(value));
    }
    index_.emplace(key, slot);
    return slots_[slot]->second;
  }
  V& operator[](const K& key) {
    if (V* existing = Find(key)) return *existing;
    return insert_or_assign(key, V{});
  }

  bool erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    slots_[it->second].reset();
    free_.push_back(it->second);
    index_.erase(it);
    return true;
  }
  void clear() {
    slots_.clear();
    free_.clear();
    index_.clear();
  }

  // Equal when both hold the same keys with equal values; slot order plays no part.
  bool operator==(const Dictionary& o) const {
    if (size() != o.size()) return false;
    for (const auto& [k, v] : *this) {
      const V* other = o.Find(k);
      if (other == nullptr || !(*other == v)) return false;
    }
    return true;
  }

 private:
  std::vector<std::optional<value_type>> slots_;
  std::vector<size_t> free_;
  std::unordered_map<K, size_t, Hash, Eq> index_;
};

template <class K, class V, class H, class E>
struct JsonTraits<Dictionary<K, V, H, E>> : json_internal::MapTraits<Dictionary<K, V, H, E>> {};

}  // namespace vscm
