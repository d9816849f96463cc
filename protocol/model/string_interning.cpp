/*
 * Turns texts into handles on pooled strings, so equal texts in one pool share one address for the
 * life of the process. Verbs come from a fixed table built on first use; other texts stored as
 * verbs go to a second pool that only Intern fills. Reading JSON consults the table alone and
 * fails on other texts.
 */
#include "protocol/model/string_interning.h"

#include "foundation/values/result.h"

namespace vscm {

const std::string& SharedString::operator*() const {
  // Dereferencing none fails this check; view() is the accessor that reads none as empty text.
  VSCM_CHECK(text_ != nullptr);
  return *text_;
}

SharedString StringPool::Intern(std::string_view text) {
  std::lock_guard lock(mu_);
  auto it = texts_.find(text);
  if (it == texts_.end()) it = texts_.emplace(text).first;
  return SharedString(&*it);
}

SharedString StringPool::Find(std::string_view text) const {
  std::lock_guard lock(mu_);
  auto it = texts_.find(text);
  return it == texts_.end() ? SharedString() : SharedString(&*it);
}

size_t StringPool::size() const {
  std::lock_guard lock(mu_);
  return texts_.size();
}

namespace {

// The seven verbs, interned once at first use and only read afterwards.
struct VerbTable {
  StringPool pool;
  std::array<SharedString, OpStringConverter::kVerbs.size()> verbs;
  VerbTable() {
    for (size_t i = 0; i < verbs.size(); ++i) verbs[i] = pool.Intern(OpStringConverter::kVerbs[i]);
  }
};

const VerbTable& Verbs() {
  static const VerbTable table;
  return table;
}

// Texts that code stored as verbs without being one of the seven.
StringPool& OtherVerbs() {
  static StringPool pool;
  return pool;
}

}  // namespace

SharedString OpStringConverter::Verb(std::string_view text) {
  for (const SharedString& v : Verbs().verbs) {
    if (*v == text) return v;
  }
  return SharedString();
}

SharedString OpStringConverter::Intern(std::string_view text) {
  SharedString v = Verb(text);
  // The table is asked first, so a verb never gets a second instance in the other pool.
  return v ? v : OtherVerbs().Intern(text);
}

void OpStringConverter::Read(JsonReader& r, SharedString& v) {
  if (r.TryReadNull()) {
    v = SharedString();
    return;
  }
  if (r.Peek() != JsonToken::kString) r.Fail("Expected string value");
  const std::string_view text = r.ReadString();
  v = Verb(text);
  if (!v) r.Fail("Unknown file operation '" + std::string(text) + "'.");
}

}  // namespace vscm
