/*
 * Turns text keys into finished messages from tables compiled into the program. User texts are
 * looked up in the culture's table, then in English, and at last the key itself stands in;
 * diagnostic texts have a single table and invariant number formatting. Both ways end in
 * FormatTemplate, which fills in the arguments. Missing keys and failed formats are reported once
 * per channel, culture and key to a trace listener, kept with the culture override in one
 * mutex-guarded state.
 */
#include "foundation/text/text.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace vscm {
namespace {

// --- The catalogue tables -----------------------------------------------------------------------

struct Row {
  // The UserTextId value. Rows carry it themselves, so a translation may list its keys in any
  // order.
  uint32_t id;
  std::string_view text;
};

// English texts by UserTextId value; null for None and for members without a text.
constexpr const char* kEnglish[] = {
    nullptr,
#define VSCM_USER_TEXT(key, text) text,
#define VSCM_USER_NO_TEXT(key) nullptr,
#include "resources/localization/user_text.en.def"
#undef VSCM_USER_TEXT
#undef VSCM_USER_NO_TEXT
};
// The position in the array is the id, so the English list must follow the order of the
// enumeration. This catches a missing or surplus entry, not two that are swapped.
static_assert(std::size(kEnglish) == kUserTextIdCount);

// From here an entry expands to an id and text pair, for the three translation tables below.
#define VSCM_USER_TEXT(key, text) {static_cast<uint32_t>(UserTextId::key), text},
constexpr Row kSpanish[] = {
#include "resources/localization/user_text.es.def"
};
constexpr Row kFrench[] = {
#include "resources/localization/user_text.fr.def"
};
constexpr Row kJapanese[] = {
#include "resources/localization/user_text.ja.def"
};
#undef VSCM_USER_TEXT

// A translation holds exactly the keys that have an English text, each once.
template <size_t N>
constexpr bool MatchesEnglishKeys(const Row (&rows)[N]) {
  std::array<bool, kUserTextIdCount> seen{};
  for (const Row& r : rows) {
    // The range test stands before the two array accesses and guards them. A repeated key fails
    // through seen.
    if (r.id == 0 || r.id >= kUserTextIdCount || seen[r.id] || kEnglish[r.id] == nullptr) {
      return false;
    }
    seen[r.id] = true;
  }
  // The first loop rejects rows that do not belong; this one finds English keys that no row
  // supplied.
  for (uint32_t i = 1; i < kUserTextIdCount; ++i) {
    if (kEnglish[i] != nullptr && !seen[i]) return false;
  }
  return true;
}
// Checked at compile time: a key added to or removed from the English texts stops the build until
// the translations follow.
static_assert(MatchesEnglishKeys(kSpanish), "user_text.es.def must hold exactly the English keys");
static_assert(MatchesEnglishKeys(kFrench), "user_text.fr.def must hold exactly the English keys");
static_assert(MatchesEnglishKeys(kJapanese), "user_text.ja.def must hold exactly the English keys");

constexpr std::string_view kDiag[] = {
    "",
#define VSCM_DIAG_TEXT(key, text) text,
#include "resources/localization/diag_text.def"
#undef VSCM_DIAG_TEXT
};
// As with the English texts, the position is the id, and slot 0 belongs to None.
static_assert(std::size(kDiag) == kDiagTextIdCount);

struct Translation {
  std::string_view culture;
  std::span<const Row> rows;
};
// A culture's position here is also its index in TranslationTable.
constexpr Translation kTranslations[] = {
    {"es-ES", kSpanish},
    {"fr-FR", kFrench},
    {"ja-JP", kJapanese},
};

// ASCII only and independent of the C locale; bytes of multi-byte UTF-8 characters pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

// Per culture, texts by UserTextId value (empty when the table has none).
const std::vector<std::string_view>& TranslationTable(size_t i) {
  // Built once, on the first call, and thread-safe as a local static. The static_asserts above
  // guarantee that r.id lies within the resized vector. The views refer to string literals, so
  // they stay valid for the whole process.
  static const auto tables = [] {
    std::array<std::vector<std::string_view>, std::size(kTranslations)> t;
    for (size_t k = 0; k < t.size(); ++k) {
      t[k].resize(kUserTextIdCount);
      for (const Row& r : kTranslations[k].rows) t[k][r.id] = r.text;
    }
    return t;
  }();
  return tables[i];
}

std::optional<uint32_t> DiagIndex(std::string_view key) {
  // Keys are views, so the names must outlive this map. Counting starts at 1, which leaves None
  // out. Unlike the culture comparison, the lookup is case-sensitive.
  static const std::unordered_map<std::string_view, uint32_t> index = [] {
    std::unordered_map<std::string_view, uint32_t> map;
    for (uint32_t i = 1; i < kDiagTextIdCount; ++i) {
      map.emplace(*DiagTextIdName(static_cast<DiagTextId>(i)), i);
    }
    return map;
  }();
  auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// --- Process state ------------------------------------------------------------------------------

struct TextState {
  std::mutex mu;                  // guards the warning sets, the culture override and the listener
  std::set<std::string> missing;  // lower-cased "channel|culture|key"
  std::set<std::string> format_failures;
  std::optional<std::string> culture_override;
  Text::TraceListener listener;
};

// The caller locks mu itself before touching the members.
TextState& State() {
  static TextState state;
  return state;
}

// Adds the once-only marker; false when it was there already.
bool FirstTime(std::set<std::string>& set, std::string_view channel, std::string_view label,
               std::string_view key) {
  // The caller must hold the state's mutex. Lower-casing makes "fr-FR" and "FR-fr" share a marker
  // such as "user|fr-fr|somekey", so the two spellings give one warning.
  std::string marker;
  marker.reserve(channel.size() + label.size() + key.size() + 2);
  for (std::string_view part :
       {channel, std::string_view("|"), label, std::string_view("|"), key}) {
    for (char c : part) marker.push_back(Lower(c));
  }
  return set.insert(std::move(marker)).second;
}

std::string LocaleCulture() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // The first variable that is set and not empty decides, even when it yields no culture:
    // LC_ALL=C ends the search although LANG may name a language.
    if (value != nullptr && *value != '\0') return Text::CultureFromLocaleName(value);
  }
  return "";
}

}  // namespace

std::string Text::CultureFromLocaleName(std::string_view locale) {
  // Cuts the encoding and modifier: "fr_FR.UTF-8" becomes "fr_FR" and finally "fr-FR", while
  // "C.UTF-8" becomes "C" and so gives no culture. Without either mark find_first_of returns npos
  // and the whole name is kept.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "";
  std::string name(locale);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

std::string Text::CurrentUICulture() {
  // The environment is read once; later changes to it have no effect. The result is returned as a
  // copy, since the override may be replaced as soon as the lock is released.
  static const std::string from_locale = LocaleCulture();
  TextState& s = State();
  std::lock_guard lock(s.mu);
  return s.culture_override.value_or(from_locale);
}

// No value removes the override and brings back the culture of the locale; an empty string is an
// override like any other.
void Text::SetCurrentUICulture(std::optional<std::string> culture) {
  TextState& s = State();
  std::lock_guard lock(s.mu);
  s.culture_override = std::move(culture);
}

std::string Text::ResolveUserCulture(std::optional<std::string_view> given) {
  if (given) return std::string(*given);
  return CurrentUICulture();
}

std::optional<std::string_view> Text::LookupUserTemplate(std::string_view key,
                                                         std::string_view culture) {
  const std::optional<UserTextId> id = ParseUserTextId(key);
  if (!id || *id == UserTextId::None) return std::nullopt;
  const auto i = static_cast<uint32_t>(*id);
  // A culture's own table, then its parents (none has a table), then the English base.
  for (size_t k = 0; k < std::size(kTranslations); ++k) {
    // The whole name must match: "fr-fr" finds the French table, but "fr" or "fr-CA" goes on to
    // English.
    if (EqualsIgnoreCase(kTranslations[k].culture, culture)) {
      std::string_view text = TranslationTable(k)[i];
      if (!text.empty()) return text;
      break;
    }
  }
  if (kEnglish[i] == nullptr) return std::nullopt;
  return std::string_view(kEnglish[i]);
}

std::optional<std::string_view> Text::LookupDiagTemplate(std::string_view key) {
  const std::optional<uint32_t> i = DiagIndex(key);
  if (!i) return std::nullopt;
  return kDiag[*i];
}

std::string Text::Get(UserTextId id, FormatArgs args) {
  if (id == UserTextId::None) return "";
  // Passing the member name sends ids and keys through the same lookup, and the missing culture
  // selects the current one.
  return GetByKey(ToString(id), std::nullopt, args);
}

std::string Text::GetByKey(std::string_view key, std::optional<std::string_view> culture,
                           FormatArgs args) {
  if (IsBlank(key)) return "";
  const std::string resolved = ResolveUserCulture(culture);
  const std::string& label = resolved;
  std::optional<std::string_view> text = LookupUserTemplate(key, resolved);
  // LookupUserTemplate already falls back to English for an absent text. This second lookup serves
  // a translation that consists only of white space; "en-US" has no table of its own and so
  // reaches the English base.
  if (!text || IsBlank(*text)) text = LookupUserTemplate(key, "en-US");
  if (!text || IsBlank(*text)) {
    EmitMissingWarning("user", label, key);
    text = key;
  }
  // Numbers keep the separators of the requested culture even when the text came from English.
  // When the key stands in for the text, it is formatted as a template too.
  return FormatTemplate("user", key, label, *text, NumberCulture::ForName(resolved), args);
}

std::string Text::Diag(DiagTextId id, FormatArgs args) {
  if (id == DiagTextId::None) return "";
  return DiagByKey(ToString(id), args);
}

std::string Text::DiagByKey(std::string_view key, FormatArgs args) {
  if (IsBlank(key)) return "";
  std::optional<std::string_view> text = LookupDiagTemplate(key);
  // There is no second language to try, so a missing text goes straight to the key.
  if (!text || IsBlank(*text)) {
    EmitMissingWarning("diag", "en-US", key);
    text = key;
  }
  return FormatTemplate("diag", key, "en-US", *text, NumberCulture::Invariant(), args);
}

std::string Text::FormatTemplate(std::string_view channel, std::string_view key,
                                 std::string_view culture_label, std::string_view template_text,
                                 const NumberCulture& format_culture, FormatArgs args) {
  // Without arguments the template is not parsed at all: placeholders and doubled braces come out
  // as written.
  if (args.empty()) return std::string(template_text);
  auto text = Utils::FormatComposite(template_text, args, format_culture);
  if (!text.ok()) {
    // The reader still gets the raw template, and the reason goes to the listener.
    EmitFormatWarning(channel, key, culture_label, text.status().message());
    return std::string(template_text);
  }
  return std::move(text).value();
}

void Text::EmitMissingWarning(std::string_view channel, std::string_view culture_label,
                              std::string_view key) {
  {
    TextState& s = State();
    std::lock_guard lock(s.mu);
    if (!FirstTime(s.missing, channel, culture_label, key)) return;
  }
  EmitWarning("Missing localized text for key '" + std::string(key) + "' in channel '" +
              std::string(channel) + "' (culture '" + std::string(culture_label) + "').");
}

void Text::EmitFormatWarning(std::string_view channel, std::string_view key,
                             std::string_view culture_label, std::string_view detail) {
  {
    TextState& s = State();
    std::lock_guard lock(s.mu);
    // A separate set from the missing keys, so a key reported as missing can still be reported
    // once for its format.
    if (!FirstTime(s.format_failures, channel, culture_label, key)) return;
  }
  EmitWarning("Failed to format localized text for key '" + std::string(key) + "' in channel '" +
              std::string(channel) + "' (culture '" + std::string(culture_label) +
              "'). Detail: " + std::string(detail));
}

void Text::EmitWarning(std::string_view message) {
  TraceListener listener;
  {
    TextState& s = State();
    std::lock_guard lock(s.mu);
    // Copied under the lock and called outside it, so the listener may itself use Text, and may be
    // replaced during the call. With no listener the warning is dropped, and its marker keeps it
    // from being repeated later.
    listener = s.listener;
  }
  if (listener) listener(message);
}

void Text::SetTraceListener(TraceListener listener) {
  TextState& s = State();
  std::lock_guard lock(s.mu);
  s.listener = std::move(listener);
}

void DiagLogExtensions::DiagInfo(const LogManager::AotLog* log, DiagTextId id, FormatArgs args) {
  // A null logger skips the whole call: the text is not even composed, so no missing-text or
  // format warning arises either.
  if (log != nullptr) LogManager::Write(log->name(), "INFO", Text::Diag(id, args));
}

void DiagLogExtensions::DiagWarn(const LogManager::AotLog* log, DiagTextId id, FormatArgs args) {
  if (log != nullptr) LogManager::Write(log->name(), "WARN", Text::Diag(id, args));
}

void DiagLogExtensions::DiagError(const LogManager::AotLog* log, DiagTextId id, FormatArgs args) {
  if (log != nullptr) LogManager::Write(log->name(), "ERROR", Text::Diag(id, args));
}

}  // namespace vscm
