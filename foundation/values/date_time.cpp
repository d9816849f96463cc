/*
 * Converts between tick counts, calendar fields and texts. Formatting splits the ticks into a day
 * number and a time of day; parsing goes through one shared ISO parser, which hands its fields to
 * FromParts for the range checks. Each type then applies its own zone rule: DateTime turns a text
 * with an offset into local time, while DateTimeOffset keeps the clock time and the offset as
 * written. Local offsets come from localtime_r, looked up by UTC instant, so a local time must
 * first be turned into an estimated UTC one.
 */
#include "foundation/values/date_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vscm {
namespace {

// Days since 0001-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0, 31 December 305 and 1 January 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // For 0001-01-01 the shifted year is 0 and doy is 306, so doe is 306 and the result is 306 -
  // 719468 + 719162 = 0.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719162 days lie between 0001-01-01 and 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 719162;
}

// The inverse of DaysFromCivil, through the same 400-year eras of 146097 days and March-based
// years.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  // Moves the origin back 306 days, from 0001-01-01 to 0000-03-01, where an era starts.
  int64_t z = days - 719162 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year. On the last day
  // of an era, 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it
  // would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0, so 10 and 11 are January and February, which go back to the
  // next calendar year below.
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; FromParts tests the month before it calls this.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int64_t UtcNowTicks() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kUnixEpochTicks + ns / 100;
}

// Local wall-clock ticks to UTC ticks, trying the offset that holds at the estimated instant.
int64_t LocalToUtcTicks(int64_t local) {
  // The first lookup reads the local time as if it were UTC, which can land on the wrong side of a
  // clock change; the second uses the corrected guess. If the offset goes from +60 to +120 at
  // 01:00 UTC, local 01:30 first reads +120 and guesses 23:30, where +60 holds, so the result is
  // 00:30 UTC.
  int64_t guess = local - int64_t{LocalOffsetMinutesAtUtc(local)} * 60 * kTicksPerSecond;
  return local - int64_t{LocalOffsetMinutesAtUtc(guess)} * 60 * kTicksPerSecond;
}

// Writes the clock text "YYYY-MM-DDTHH:MM:SS[.fffffff]" (trailing fraction zeros removed) at
// p; returns the end. With `full_fraction` all seven digits stay (the "O" round-trip form).
// Hand-rolled because it sits on the hot path of every record write.
char* FormatClockText(char* p, int64_t ticks, bool full_fraction = false) {
  int y, mo, d;
  CivilFromDays(ticks / kTicksPerDay, y, mo, d);
  int64_t rem = ticks % kTicksPerDay;
  const int secs = static_cast<int>(rem / kTicksPerSecond);
  int64_t frac = rem % kTicksPerSecond;
  // Writes exactly two digits, so v must be 0 to 99; the year goes out as two such pairs.
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(y / 100);
  two(y % 100);
  *p++ = '-';
  two(mo);
  *p++ = '-';
  two(d);
  *p++ = 'T';
  two(secs / 3600);
  *p++ = ':';
  two(secs / 60 % 60);
  *p++ = ':';
  two(secs % 60);
  if (frac != 0 || full_fraction) {
    *p++ = '.';
    char digits[7];
    // Filled from the last digit back, which keeps leading zeros: a fraction of 1230000 is written
    // as .123, and one of 50 as .000005.
    for (int i = 6; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 7;
    while (!full_fraction && digits[len - 1] == '0') --len;
    for (int i = 0; i < len; ++i) *p++ = digits[i];
  }
  return p;
}

void AppendClockText(std::string& out, int64_t ticks, bool full_fraction = false) {
  // The clock text takes at most 27 characters: 19 for date and time, a point and seven digits.
  char buf[32];
  out.append(buf, FormatClockText(buf, ticks, full_fraction));
}

// The invariant culture's general form: MM/dd/yyyy HH:mm:ss.
void AppendInvariantText(std::string& out, int64_t ticks) {
  int y, mo, d;
  CivilFromDays(ticks / kTicksPerDay, y, mo, d);
  const int64_t secs = (ticks % kTicksPerDay) / kTicksPerSecond;
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", mo, d, y,
                              static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                              static_cast<int>(secs % 60));
  out.append(buf, n);
}

void AppendOffset(std::string& out, int32_t minutes) {
  char buf[16];
  // The sign is taken off first, because dividing would lose it for offsets under an hour: -30
  // must give -00:30.
  const char sign = minutes < 0 ? '-' : '+';
  const int m = minutes < 0 ? -minutes : minutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, m / 60, m % 60);
  out += buf;
}

// The time as written, not shifted by its offset; the two ParseIso functions decide what the zone
// means.
struct ParsedIso {
  int64_t clock_ticks = 0;
  enum { kNone, kZ, kOffset } zone = kNone;
  int32_t offset_minutes = 0;
};

// Reads exactly n decimal digits at pos. It fails when the text is too short, and sets out only on
// success.
bool Digits(std::string_view t, size_t pos, size_t n, int& out) {
  if (pos + n > t.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Takes a date, then optionally T with hours and minutes, then seconds, then a fraction after a
// point or comma. A zone may follow any of these forms, and anything left over fails the parse.
std::optional<ParsedIso> ParseIsoText(std::string_view t) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  int64_t frac = 0;
  // The length test must come before t[4] and t[7] are read.
  if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
      !Digits(t, 8, 2, d)) {
    return std::nullopt;
  }
  size_t p = 10;
  if (p < t.size() && t[p] == 'T') {
    if (!Digits(t, p + 1, 2, h) || p + 3 >= t.size() || t[p + 3] != ':' ||
        !Digits(t, p + 4, 2, mi)) {
      return std::nullopt;
    }
    p += 6;
    if (p < t.size() && t[p] == ':') {
      if (!Digits(t, p + 1, 2, s)) return std::nullopt;
      p += 3;
      if (p < t.size() && (t[p] == '.' || t[p] == ',')) {
        ++p;
        size_t n = 0;
        int64_t scale = 1'000'000;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
          // Digits after the seventh are dropped, not rounded: .12345678 gives 1234567 ticks. They
          // still count towards the limit of 16.
          if (n < 7) {
            frac += (t[p] - '0') * scale;
            scale /= 10;
          }
          ++n;
          ++p;
        }
        if (n == 0 || n > 16) return std::nullopt;
      }
    }
  }
  ParsedIso r;
  if (p < t.size()) {
    if (t[p] == 'Z' && p + 1 == t.size()) {
      r.zone = ParsedIso::kZ;
    } else if (t[p] == '+' || t[p] == '-') {
      int oh, om = 0;
      if (!Digits(t, p + 1, 2, oh)) return std::nullopt;
      size_t q = p + 3;
      // The minutes may be left out, so +01 is read as +01:00.
      if (q < t.size()) {
        if (t[q] != ':' || !Digits(t, q + 1, 2, om) || q + 3 != t.size()) return std::nullopt;
      }
      if (oh > 14 || om > 59) return std::nullopt;
      r.zone = ParsedIso::kOffset;
      r.offset_minutes = (oh * 60 + om) * (t[p] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  // Rejects fields that are digits but no real time, such as 30 February or hour 24.
  auto dt = DateTime::FromParts(y, mo, d, h, mi, s, frac, DateTimeKind::Unspecified);
  if (!dt) return std::nullopt;
  r.clock_ticks = dt->ticks;
  return r;
}

}  // namespace

int32_t LocalOffsetMinutesAtUtc(int64_t utc_ticks) {
  std::time_t t = static_cast<std::time_t>((utc_ticks - kUnixEpochTicks) / kTicksPerSecond);
  std::tm tm{};
  // A time the C library cannot convert counts as having no offset from UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

DateTime DateTime::UtcNow() { return {UtcNowTicks(), DateTimeKind::Utc}; }

DateTime DateTime::Now() { return DateTime::UtcNow().ToLocal(); }

DateTime DateTime::FromUnixSeconds(int64_t seconds, DateTimeKind kind) {
  return {kUnixEpochTicks + seconds * kTicksPerSecond, kind};
}

std::optional<DateTime> DateTime::FromParts(int year, int month, int day, int hour, int minute,
                                            int second, int64_t fraction_ticks, DateTimeKind kind) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || fraction_ticks < 0 || fraction_ticks >= kTicksPerSecond) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(year, month, day);
  return DateTime{
      days * kTicksPerDay + (hour * 3600 + minute * 60 + second) * kTicksPerSecond + fraction_ticks,
      kind};
}

DateTime DateTime::ToUtc() const {
  if (kind == DateTimeKind::Utc) return *this;
  return {LocalToUtcTicks(ticks), DateTimeKind::Utc};
}

DateTime DateTime::ToLocal() const {
  if (kind == DateTimeKind::Local) return *this;
  return {ticks + int64_t{LocalOffsetMinutesAtUtc(ticks)} * 60 * kTicksPerSecond,
          DateTimeKind::Local};
}

namespace {

// The clock text, then Z, the local offset, or nothing by kind; returns the length.
size_t FormatDateTime(char* out, const DateTime& t, bool full_fraction) {
  char* p = FormatClockText(out, t.ticks, full_fraction);
  if (t.kind == DateTimeKind::Utc) {
    *p++ = 'Z';
  } else if (t.kind == DateTimeKind::Local) {
    std::string offset;
    // The offset lookup needs UTC ticks, so the local clock time is converted first.
    AppendOffset(offset, LocalOffsetMinutesAtUtc(LocalToUtcTicks(t.ticks)));
    for (char c : offset) *p++ = c;
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

size_t DateTime::FormatIso(char* out) const { return FormatDateTime(out, *this, false); }

std::string DateTime::ToIsoString() const {
  // Enough for the longest text, 33 characters: 27 of clock text and 6 of offset.
  char buf[kMaxIsoLength];
  return std::string(buf, FormatIso(buf));
}

std::string DateTime::ToRoundTripString() const {
  char buf[kMaxIsoLength];
  return std::string(buf, FormatDateTime(buf, *this, true));
}

std::string DateTime::ToInvariantString() const {
  std::string out;
  AppendInvariantText(out, ticks);
  return out;
}

std::optional<DateTime> DateTime::ParseIso(std::string_view text) {
  auto p = ParseIsoText(text);
  if (!p) return std::nullopt;
  switch (p->zone) {
    case ParsedIso::kNone:
      return DateTime{p->clock_ticks, DateTimeKind::Unspecified};
    case ParsedIso::kZ:
      return DateTime{p->clock_ticks, DateTimeKind::Utc};
    case ParsedIso::kOffset: {
      const int64_t utc = p->clock_ticks - int64_t{p->offset_minutes} * 60 * kTicksPerSecond;
      // The offset can push the time out of range: 0001-01-01T00:00+01:00 would be an hour before
      // tick 0.
      if (utc < 0 || utc > kMaxTicks) return std::nullopt;
      return DateTime{utc, DateTimeKind::Utc}.ToLocal();
    }
  }
  return std::nullopt;
}

DateTimeOffset DateTimeOffset::Now() {
  // The clock is read once, so the time and its offset belong to the same instant.
  const int64_t utc = UtcNowTicks();
  const int32_t off = LocalOffsetMinutesAtUtc(utc);
  return {utc + int64_t{off} * 60 * kTicksPerSecond, off};
}

std::string DateTimeOffset::ToIsoString() const {
  std::string out;
  AppendClockText(out, ticks);
  AppendOffset(out, offset_minutes);
  return out;
}

std::string DateTimeOffset::ToRoundTripString() const {
  std::string out;
  AppendClockText(out, ticks, true);
  AppendOffset(out, offset_minutes);
  return out;
}

std::string DateTimeOffset::ToInvariantString() const {
  std::string out;
  AppendInvariantText(out, ticks);
  out.push_back(' ');
  AppendOffset(out, offset_minutes);
  return out;
}

std::optional<DateTimeOffset> DateTimeOffset::ParseIso(std::string_view text) {
  auto p = ParseIsoText(text);
  if (!p) return std::nullopt;
  switch (p->zone) {
    case ParsedIso::kNone: {
      // A text without a zone is taken as local time, with the offset that held then.
      const int64_t utc = LocalToUtcTicks(p->clock_ticks);
      return DateTimeOffset{p->clock_ticks, LocalOffsetMinutesAtUtc(utc)};
    }
    case ParsedIso::kZ:
      return DateTimeOffset{p->clock_ticks, 0};
    case ParsedIso::kOffset:
      return DateTimeOffset{p->clock_ticks, p->offset_minutes};
  }
  return std::nullopt;
}

}  // namespace vscm
