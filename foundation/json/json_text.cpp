/*
 * Connects records and JSON text through the contract registered for a type. Each operation first
 * looks up the contract, then lets it drive a JsonWriter or JsonReader; a JsonError thrown on the
 * way becomes a failed Status here, while other exceptions pass through. The indenting functions
 * work on the text alone, without parsing it.
 */
#include "foundation/json/json_text.h"

#include <algorithm>
#include <array>

#include "foundation/json/json_reader.h"

namespace vscm::Utils {
namespace internal {

Result<JsonContractLookup> FindContract(std::type_index type, const std::string& full_name) {
  JsonContractLookup found = AotJsonMetadata::GetTypeInfo(type);
  if (!found) {
    return Status(ResultCode::Failed,
                  "No JSON metadata is registered for the type " + full_name + ".");
  }
  return found;
}

Result<std::string> Write(const JsonContractLookup& found, const void* value, bool indented) {
  std::string out;
  // Large records are written again and again in similar sizes; starting near the last size
  // saves the copies of a growing buffer.
  out.reserve(found.contract->size_hint() + 16);
  // A failure returns here, so only complete texts update the size hint.
  VSCM_RETURN_IF_ERROR(WriteTo(found, value, indented, &out));
  found.contract->set_size_hint(out.size());
  return out;
}

// `value` must point to an object of exactly the contract's type, since the void pointer carries
// no type to check.
Status WriteTo(const JsonContractLookup& found, const void* value, bool indented,
               std::string* out) {
  try {
    JsonWriter w(out, indented);
    found.contract->WriteValue(w, value);
  } catch (const JsonError& e) {
    return Status(ResultCode::Failed, e.what());
  }
  return Status::Ok();
}

// Sets *is_null only for null, so the caller must start it at false. Malformed text fails in the
// reader's constructor, before `out` is touched; a later mismatch can leave it partly filled.
Status Read(const JsonContractLookup& found, std::string_view text, void* out, bool* is_null) {
  try {
    JsonReader r(text, found.set->case_sensitive_names());
    if (r.TryReadNull()) {
      *is_null = true;
      return Status::Ok();
    }
    found.contract->ReadValue(r, out);
  } catch (const JsonError& e) {
    return Status(ResultCode::Failed, e.what());
  }
  return Status::Ok();
}

// Trims just the four blanks JSON allows, so " null\n" counts as null.
bool IsNullLiteral(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text == "null";
}

}  // namespace internal

Status AppendJson(const Record& record, std::string* out) {
  const TypeInfo& info = record.GetTypeInfo();
  VSCM_ASSIGN_OR_RETURN(auto found, internal::FindContract(info.type(), info.full_name()));
  // The cast to void gives the address of the most derived object, which is what the contract of
  // its run-time type expects.
  return internal::WriteTo(found, dynamic_cast<const void*>(&record), /*indented=*/false, out);
}

std::string IndentJson(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  AppendIndentedJson(out, s, 0);
  return out;
}

// The first line gets no indentation, as the caller has already placed it. With level 1, {"a":1}
// puts the member after four blanks and the closing brace after two. Blanks outside strings are
// copied, hence the need for compact input.
void AppendIndentedJson(std::string& out, std::string_view s, int level) {
  auto newline = [&](int lv) {
    out.push_back('\n');
    // Clamped at zero, so surplus closing brackets cannot turn into a huge count.
    out.append(static_cast<size_t>(std::max(lv, 0)) * 2, ' ');
  };
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (unsigned char c : std::string_view("\"{}[],:")) special[c] = true;
    return special;
  }();
  size_t i = 0;
  while (i < s.size()) {
    // Everything up to the next quote or structural character is copied in one piece.
    size_t stop = i;
    while (stop < s.size() && !kSpecial[static_cast<unsigned char>(s[stop])]) ++stop;
    out.append(s.data() + i, stop - i);
    if (stop == s.size()) break;
    i = stop;
    const char c = s[i];
    switch (c) {
      case '"': {
        // A backslash skips two characters, so an escaped quote does not end the string. If the
        // closing quote is missing, substr stops at the end of the text.
        const size_t start = i++;
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        out.append(s.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        out.push_back(c);
        const char close = c == '{' ? '}' : ']';
        // An empty pair stays together as {} or [] and leaves the level unchanged.
        if (i + 1 < s.size() && s[i + 1] == close) {
          out.push_back(close);
          ++i;
        } else {
          newline(++level);
        }
        break;
      }
      case '}':
      case ']':
        // The level drops first, so the bracket lines up with the line that opened it.
        newline(--level);
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline(level);
        break;
      default:  // ':'
        out.append(": ");
    }
    ++i;
  }
}

Result<std::unique_ptr<Record>> DeserializeJson(std::string_view text, const TypeInfo& type) {
  VSCM_ASSIGN_OR_RETURN(auto found, internal::FindContract(type.type(), type.full_name()));
  try {
    JsonReader r(text, found.set->case_sensitive_names());
    return found.contract->ReadRecord(r);
  } catch (const JsonError& e) {
    return Status(ResultCode::Failed, e.what());
  }
}

// Drops the error message; DeserializeJson keeps it.
std::unique_ptr<Record> DeserializeFromJsonString(const TypeInfo& type, std::string_view text) {
  auto value = DeserializeJson(text, type);
  if (!value.ok()) return nullptr;
  return std::move(value).value();
}

}  // namespace vscm::Utils
