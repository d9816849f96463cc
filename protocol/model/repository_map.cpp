/*
 * Edits and searches the list that binds workspace paths to repository branches. Set and
 * DeleteEntryByPath normalise their argument with FixPath before comparing, while the lookups take
 * the path as given, so their callers must pass the stored form. Set re-sorts through
 * CompareLinguistic after an addition. FindEntryForPath picks the deepest entry that IsPathPrefix
 * accepts. The lookups return pointers into Entries, which an addition, removal or sort can leave
 * dangling or pointing at another entry.
 */
#include "protocol/model/repository_map.h"

#include <algorithm>
#include <array>

#include "foundation/files/file_utils.h"
#include "protocol/results/validation.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(RepositoryMap::Entry, "VorlenSCM.RepositoryMap+Entry", "VorlenSCM") {
  c.Member("WorkspacePath", &RepositoryMap::Entry::WorkspacePath);
  c.Member("Repository", &RepositoryMap::Entry::Repository);
  c.Member("Branch", &RepositoryMap::Entry::Branch);
}

VSCM_DEFINE_CONTRACT(RepositoryMap, "VorlenSCM.RepositoryMap", "VorlenSCM") {
  c.Member("Name", &RepositoryMap::Name);
  c.Member("Custom", &RepositoryMap::Custom);
  c.Member("Entries", &RepositoryMap::Entries);
}

namespace {

bool ValidText(const std::optional<std::string>& text, size_t max) {
  return Validation::IsValidString(text, 1, max);
}

// Primary weights of the ASCII characters in the common collation order: white space, then
// punctuation and symbols, then digits, then letters without regard to case.
constexpr std::string_view kAsciiOrder =
    "\t\n\v\f\r _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz";

// Built once, on the first call. Listed characters start at 128, above the control characters,
// which keep their own code. Capitals take the weight of their small letter, so 'S' and 's' tie
// here.
const std::array<uint16_t, 128>& AsciiWeights() {
  static const std::array<uint16_t, 128> weights = [] {
    std::array<uint16_t, 128> w{};
    for (size_t c = 0; c < 128; ++c) w[c] = static_cast<uint16_t>(c);  // controls: lowest
    for (size_t i = 0; i < kAsciiOrder.size(); ++i) {
      w[static_cast<unsigned char>(kAsciiOrder[i])] = static_cast<uint16_t>(128 + i);
    }
    for (char c = 'A'; c <= 'Z'; ++c)
      w[static_cast<size_t>(c)] = w[static_cast<size_t>(c - 'A' + 'a')];
    return w;
  }();
  return weights;
}

uint32_t PrimaryWeight(unsigned char c) {
  // Bytes of non-ASCII characters sort after every ASCII character, in code-point order.
  return c < 128 ? AsciiWeights()[c] : 0x1000u + c;
}

int Sign(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

// '-' is listed before '/', so "/src-x" sorts before "/src/a". Case is only a tie-breaker: "/B"
// and "/b" tie on weights and length, and "/b" then comes first.
int CompareLinguistic(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // Letters and their order first, then the lower-case variant before the upper-case one, then
  // the plain code units so that different texts never compare equal.
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = PrimaryWeight(static_cast<unsigned char>(a[i]));
    const uint32_t y = PrimaryWeight(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // Length is decided before case, so "/B" precedes "/ba" although a capital loses to its small
  // letter.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    const bool lower_a = a[i] >= 'a' && a[i] <= 'z';
    const bool lower_b = b[i] >= 'a' && b[i] <= 'z';
    if (lower_a != lower_b) return lower_a ? -1 : 1;
  }
  return Sign(a.compare(b));
}

bool RepositoryMap::IsValid() const {
  if (!Validation::IsValidName(Name, 1, 64)) return false;
  // all_of is true for an empty range, so an empty list has to be rejected beforehand.
  if (Entries.empty()) return false;
  return std::all_of(Entries.begin(), Entries.end(), [](const Entry& e) {
    // A workspace path is joined to the workspace root: it may not climb out of it.
    return ValidText(e.WorkspacePath, 1024) && !Utils::HasDotSegment(*e.WorkspacePath) &&
           ValidText(e.Repository, 256) && ValidText(e.Branch, 128);
  });
}

// An empty path becomes "/". Doubled and trailing slashes stay, so "src/" gives "/src/", a
// different key from "/src".
std::string RepositoryMap::FixPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

const RepositoryMap::Entry* RepositoryMap::GetEntryByWorkspacePath(std::string_view path) const {
  for (const Entry& e : Entries) {
    if (e.WorkspacePath && *e.WorkspacePath == path) return &e;
  }
  return nullptr;
}

void RepositoryMap::Set(std::string_view workspace_path, std::string_view repository,
                        std::string_view branch) {
  std::string path = FixPath(workspace_path);
  // An update leaves the path, and with it the sort order, untouched, so it can return without
  // sorting.
  for (Entry& e : Entries) {
    if (e.WorkspacePath == path) {
      e.Repository = std::string(repository);
      e.Branch = std::string(branch);
      return;
    }
  }
  Entries.push_back(Entry{std::move(path), std::string(repository), std::string(branch)});
  Sort();
  Custom = true;
}

bool RepositoryMap::DeleteEntryByPath(std::string_view workspace_path) {
  const std::string path = FixPath(workspace_path);
  auto it = std::find_if(Entries.begin(), Entries.end(),
                         [&](const Entry& e) { return e.WorkspacePath == path; });
  if (it != Entries.end()) Entries.erase(it);
  return true;
}

void RepositoryMap::Sort() {
  // A missing path sorts as empty text; entries with equal paths keep their relative order.
  std::stable_sort(Entries.begin(), Entries.end(), [](const Entry& x, const Entry& y) {
    return CompareLinguistic(x.WorkspacePath.value_or(""), y.WorkspacePath.value_or("")) < 0;
  });
}

bool RepositoryMap::IsPathPrefix(std::string_view prefix, std::string_view path) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  // The root needs its own case: the boundary test below would look for a second "/" at index 1
  // and refuse "/src".
  if (prefix == "/" || prefix.empty()) return !path.empty() && path[0] == '/';
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  // For the prefix "/src", index 4 of "/src/a" is "/" and matches, while "/src2/a" has "2" there.
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

const RepositoryMap::Entry* RepositoryMap::FindEntryForPath(std::string_view path) const {
  const Entry* best = nullptr;
  for (const Entry& e : Entries) {
    if (!e.WorkspacePath || !IsPathPrefix(*e.WorkspacePath, path)) continue;
    // With entries "/" and "/src", the path "/src/a" resolves to "/src"; on equal lengths the
    // earlier entry stays.
    if (best == nullptr || e.WorkspacePath->size() > best->WorkspacePath->size()) best = &e;
  }
  return best;
}

}  // namespace vscm
