// DateTime and DateTimeOffset: time stamps as 100-nanosecond ticks since 0001-01-01 00:00:00,
// the form every stored and wire record uses, with the ISO 8601 texts of their JSON form.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vscm {

enum class DateTimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Ticks of 1970-01-01T00:00:00.
inline constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
// Ticks of 9999-12-31T23:59:59.9999999.
inline constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;

struct DateTime {
  int64_t ticks = 0;
  DateTimeKind kind = DateTimeKind::Unspecified;

  static DateTime UtcNow();
  static DateTime Now();  // local wall-clock time
  static DateTime FromUnixSeconds(int64_t seconds, DateTimeKind kind = DateTimeKind::Utc);
  // Builds a time from calendar fields; nullopt when a field is out of range.
  static std::optional<DateTime> FromParts(int year, int month, int day, int hour, int minute,
                                           int second, int64_t fraction_ticks, DateTimeKind kind);

  DateTime ToUtc() const;    // Local is converted with the local zone; Unspecified counts as local
  DateTime ToLocal() const;  // Utc is converted; Unspecified counts as UTC
  int64_t ToUnixSeconds() const { return (ticks - kUnixEpochTicks) / kTicksPerSecond; }

  // The default-test of the JSON form: the time alone, whatever the kind.
  bool IsZero() const { return ticks == 0; }

  // ISO 8601 round-trip text: fraction to seven digits without trailing zeros, then Z, the local
  // offset, or nothing by kind.
  std::string ToIsoString() const;
  static constexpr size_t kMaxIsoLength = 40;
  // Writes the same text at out (room for kMaxIsoLength characters); returns its length.
  size_t FormatIso(char* out) const;
  // The "O" format: all seven fraction digits, then Z, the local offset, or nothing by kind.
  std::string ToRoundTripString() const;
  // The invariant culture's general form: MM/dd/yyyy HH:mm:ss.
  std::string ToInvariantString() const;
  static std::optional<DateTime> ParseIso(std::string_view text);

  friend bool operator==(const DateTime& a, const DateTime& b) = default;
  friend auto operator<=>(const DateTime& a, const DateTime& b) { return a.ticks <=> b.ticks; }
};

// A clock time with its offset from UTC, in minutes.
struct DateTimeOffset {
  int64_t ticks = 0;  // the clock time at that offset
  int32_t offset_minutes = 0;

  static DateTimeOffset Now();
  int64_t UtcTicks() const { return ticks - int64_t{offset_minutes} * 60 * kTicksPerSecond; }
  bool IsZero() const { return UtcTicks() == 0; }
  // As DateTime's text, always followed by the offset (+00:00 for zero, never Z).
  std::string ToIsoString() const;
  // The "O" format: 2026-03-01T14:05:09.1234567+01:00, always seven fraction digits.
  std::string ToRoundTripString() const;
  // MM/dd/yyyy HH:mm:ss +hh:mm.
  std::string ToInvariantString() const;
  static std::optional<DateTimeOffset> ParseIso(std::string_view text);

  friend bool operator==(const DateTimeOffset& a, const DateTimeOffset& b) = default;
};

// Offset of the local zone from UTC, in minutes, at the given UTC ticks.
int32_t LocalOffsetMinutesAtUtc(int64_t utc_ticks);

}  // namespace vscm
