// Composite formatting in the .NET manner, shared by the log and the message catalogues:
// placeholders "{index[,alignment][:format]}", literal braces doubled. Numbers take the
// standard formats D, X, N, F and G (with an optional precision); times take O and the
// invariant general form. A malformed template, or one that refers to an argument beyond the
// list, is a failure, never a partial text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "foundation/values/date_time.h"
#include "foundation/values/result.h"

namespace vscm {

// How numbers are written: the decimal and group separators of a culture.
struct NumberCulture {
  std::string_view decimal_separator = ".";
  std::string_view group_separator = ",";

  static const NumberCulture& Invariant();
  // The separators of a culture name such as "fr-FR" (case-insensitive); the invariant ones
  // for names the program does not know.
  static const NumberCulture& ForName(std::string_view culture_name);
};

// One argument of a composite format. Text is copied, so an argument may outlive its source.
class FormatArg {
 public:
  FormatArg() = default;  // formats as the empty text (a null object)
  FormatArg(std::string_view s) : v_(std::string(s)) {}      // NOLINT: implicit by design
  FormatArg(const std::string& s) : v_(s) {}                 // NOLINT
  FormatArg(std::string&& s) : v_(std::move(s)) {}           // NOLINT
  FormatArg(const char* s) : v_(std::string(s ? s : "")) {}  // NOLINT
  FormatArg(char c) : v_(std::string(1, c)) {}               // NOLINT
  FormatArg(bool b) : v_(b) {}                               // NOLINT
  FormatArg(double d) : v_(d) {}                             // NOLINT
  FormatArg(float f) : v_(static_cast<double>(f)) {}         // NOLINT
  FormatArg(const DateTime& t) : v_(t) {}                    // NOLINT
  FormatArg(const DateTimeOffset& t) : v_(t) {}              // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      FormatArg(I v)  // NOLINT
      : v_(Integer{static_cast<uint64_t>(v), std::is_signed_v<I>, sizeof(I) * 8}) {}
  template <class E>
  requires(std::is_enum_v<E> && !std::is_same_v<E, ResultCode>) FormatArg(E v)  // NOLINT
      : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
  // A result code formats as its member name (its number when it is no member), and as its
  // number under the numeric formats (D, X, N, F).
  FormatArg(ResultCode code);  // NOLINT

  // Appends the argument's text for a format string (empty when none) to `out`; fails for a
  // format the argument's kind does not know.
  Status AppendTo(std::string& out, std::string_view format, const NumberCulture& nc) const;

 private:
  struct Integer {
    uint64_t bits;  // the value, sign-extended to 64 bits for signed kinds
    bool is_signed;
    unsigned width;              // bits of the original type, for hexadecimal of negative values
    std::string_view name = {};  // an enumeration member's name, for the general format
  };
  std::variant<std::monostate, std::string, bool, double, Integer, DateTime, DateTimeOffset> v_;
};

namespace Utils {

// Formats `format` with `args`; a failure carries the reason in its message.
Result<std::string> FormatComposite(std::string_view format, std::span<const FormatArg> args,
                                    const NumberCulture& nc = NumberCulture::Invariant());
inline Result<std::string> FormatComposite(std::string_view format,
                                           std::initializer_list<FormatArg> args,
                                           const NumberCulture& nc = NumberCulture::Invariant()) {
  return FormatComposite(format, std::span<const FormatArg>(args.begin(), args.size()), nc);
}

}  // namespace Utils
}  // namespace vscm
