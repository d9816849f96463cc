/*
 * Keeps a process-wide map from full type names to contracts, filled by Add and read by Resolve,
 * size and Names. One reader-writer lock guards the map: Add takes it alone, the readers share it.
 */
#include "foundation/json/aot_type_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vscm {
namespace {

// Looked up on every received command by many connection threads; shared locking lets those
// lookups run side by side.
struct StringHash {
  using is_transparent = void;
  // Hashing a view, with the transparent equality, lets find() take a string_view without building
  // a string.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct TypeTable {
  std::shared_mutex mu;
  std::unordered_map<std::string, const TypeInfo*, StringHash, std::equal_to<>> by_name;
};

TypeTable& Table() {
  static TypeTable table;
  return table;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

void AotTypeRegistry::Add(const TypeInfo& type) {
  if (type.full_name().empty()) return;
  TypeTable& t = Table();
  std::unique_lock lock(t.mu);
  // Only the pointer is stored, so the TypeInfo must outlive its use here; adding the same name
  // again replaces the earlier entry.
  t.by_name[type.full_name()] = &type;
}

const TypeInfo* AotTypeRegistry::Resolve(std::string_view name) {
  const size_t comma = name.find(',');
  // " A.B , C" is cut to " A.B " and then trimmed to "A.B".
  if (comma != std::string_view::npos) name = name.substr(0, comma);
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  if (name.empty()) return nullptr;
  TypeTable& t = Table();
  std::shared_lock lock(t.mu);
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : it->second;
}

size_t AotTypeRegistry::size() {
  TypeTable& t = Table();
  std::shared_lock lock(t.mu);
  return t.by_name.size();
}

std::vector<std::string> AotTypeRegistry::Names() {
  TypeTable& t = Table();
  std::vector<std::string> names;
  {
    std::shared_lock lock(t.mu);
    names.reserve(t.by_name.size());
    for (const auto& [name, type] : t.by_name) names.push_back(name);
  }
  // The hash map has no useful order, and sorting the copy needs no lock.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vscm
