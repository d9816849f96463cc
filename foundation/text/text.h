// Text: the message catalogues. User texts come in the user-interface culture (English base,
// with es-ES, fr-FR and ja-JP translations), falling back to English and then to the key itself;
// diagnostic texts are English. Each missing text or unformattable template is reported once per
// channel, culture and key on the diagnostic trace output, which stays out of the log file and
// off the console. DiagLogExtensions writes catalogue texts to a logger.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/text/composite_format.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/text_id.h"

namespace vscm {

using FormatArgs = std::span<const FormatArg>;

class Text {
 public:
  // None gives the empty text; otherwise GetByKey with the member name in the current culture.
  static std::string Get(UserTextId id, FormatArgs args = {});
  static std::string Get(UserTextId id, std::initializer_list<FormatArg> args) {
    return Get(id, FormatArgs(args.begin(), args.size()));
  }
  // The user text of a key string in the given culture (the current one when absent).
  static std::string GetByKey(std::string_view key, std::optional<std::string_view> culture,
                              FormatArgs args = {});
  static std::string Diag(DiagTextId id, FormatArgs args = {});
  static std::string Diag(DiagTextId id, std::initializer_list<FormatArg> args) {
    return Diag(id, FormatArgs(args.begin(), args.size()));
  }
  static std::string DiagByKey(std::string_view key, FormatArgs args = {});

  // Without arguments the template comes back unchanged (braces uninterpreted); a template that
  // cannot be formatted is reported once and also comes back unchanged.
  static std::string FormatTemplate(std::string_view channel, std::string_view key,
                                    std::string_view culture_label, std::string_view template_text,
                                    const NumberCulture& format_culture, FormatArgs args);

  // The given culture, else the process's user-interface culture. Culture names are BCP 47
  // ("fr-FR"); the invariant culture is the empty name.
  static std::string ResolveUserCulture(std::optional<std::string_view> given);
  // The process's user-interface culture: from LC_ALL, LC_MESSAGES or LANG (the first one set),
  // "C" and "POSIX" meaning the invariant culture; read once. SetCurrentUICulture overrides it.
  static std::string CurrentUICulture();
  static void SetCurrentUICulture(std::optional<std::string> culture);
  // "fr_FR.UTF-8@euro" -> "fr-FR"; "C", "POSIX" and "" -> "" (invariant).
  static std::string CultureFromLocaleName(std::string_view locale);

  // The raw catalogue entry for a key in a culture (its own table, else English), or nothing.
  static std::optional<std::string_view> LookupUserTemplate(std::string_view key,
                                                            std::string_view culture);
  static std::optional<std::string_view> LookupDiagTemplate(std::string_view key);

  static void EmitMissingWarning(std::string_view channel, std::string_view culture_label,
                                 std::string_view key);
  static void EmitFormatWarning(std::string_view channel, std::string_view key,
                                std::string_view culture_label, std::string_view detail);
  static void EmitWarning(std::string_view message);

  // The diagnostic trace output: a listener that receives each warning; none by default, so
  // warnings go nowhere unless a debugging tool or a test installs one.
  using TraceListener = std::function<void(std::string_view warning)>;
  static void SetTraceListener(TraceListener listener);
};

// Catalogue texts written through a logger; a null logger writes nothing.
struct DiagLogExtensions {
  static void DiagInfo(const LogManager::AotLog* log, DiagTextId id, FormatArgs args = {});
  static void DiagWarn(const LogManager::AotLog* log, DiagTextId id, FormatArgs args = {});
  static void DiagError(const LogManager::AotLog* log, DiagTextId id, FormatArgs args = {});
  static void DiagInfo(const LogManager::AotLog* log, DiagTextId id,
                       std::initializer_list<FormatArg> args) {
    DiagInfo(log, id, FormatArgs(args.begin(), args.size()));
  }
  static void DiagWarn(const LogManager::AotLog* log, DiagTextId id,
                       std::initializer_list<FormatArg> args) {
    DiagWarn(log, id, FormatArgs(args.begin(), args.size()));
  }
  static void DiagError(const LogManager::AotLog* log, DiagTextId id,
                        std::initializer_list<FormatArg> args) {
    DiagError(log, id, FormatArgs(args.begin(), args.size()));
  }
};

}  // namespace vscm
