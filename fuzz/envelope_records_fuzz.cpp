// Feeds arbitrary text to the reader of every record a typed envelope may name: the first byte
// picks the type, the rest is its JSON. Every input must read or fail cleanly, and what was
// read must write and settle on one text (but for a login request carrying a certificate,
// which never writes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"
#include "protocol/records/session_records.h"

namespace {

std::string WriteOrDie(const vscm::Record& record) {
  auto text = vscm::Utils::SerializeObjectToJsonString(record);
  if (!text) std::abort();  // nothing read from text may be unwritable
  return *text;
}

std::string RoundTrip(const vscm::TypeInfo& type, const std::string& text) {
  auto again = vscm::Utils::DeserializeFromJsonString(type, text);
  if (again == nullptr) std::abort();  // what was written must read
  return WriteOrDie(*again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  static const std::vector<std::string> names = vscm::AotTypeRegistry::Names();
  if (size == 0 || names.empty()) return 0;
  const vscm::TypeInfo* type = vscm::AotTypeRegistry::Resolve(names[data[0] % names.size()]);
  if (type == nullptr) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto record = vscm::Utils::DeserializeFromJsonString(*type, text);
  if (record == nullptr) return 0;
  // A login request's certificate reads (as one without data) but has no JSON form.
  if (auto* login = dynamic_cast<const vscm::LoginRequest*>(record.get());
      login != nullptr && login->Certificate != nullptr) {
    if (vscm::Utils::SerializeObjectToJsonString(*record)) std::abort();
    return 0;
  }
  // The first write may differ from the input (constructors fill what the text left out);
  // after that a reload changes nothing.
  const std::string second = RoundTrip(*type, WriteOrDie(*record));
  if (RoundTrip(*type, second) != second) std::abort();
  return 0;
}
