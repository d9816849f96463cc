/*
 * Works out the program's own version from its build data and compares versions of clients and
 * servers. The module's declarations go through LoadFromAssembly, which takes the three numbers
 * out of the informational text by ParseSemVerPrefix. ProgramData keeps that result for the whole
 * process, and both Current and the default constructor copy from it. The comparisons look at the
 * numbers alone, except the client and server check, which also weighs the release name.
 */
#include "foundation/values/version.h"

#include <charconv>
#include <tuple>

// The build stamps the informational version with its date and source revision when it can.
#ifndef VSCM_BUILD_DATE
#define VSCM_BUILD_DATE "00000000"
#endif
#ifndef VSCM_SOURCE_REVISION
#define VSCM_SOURCE_REVISION "unknown"
#endif

namespace vscm {
namespace {

constexpr std::string_view kDefaultReleaseName = "Beta";
constexpr std::string_view kReleaseNameKey = "Vorlen.ReleaseName";

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A 32-bit integer with white space around it and an optional leading sign.
std::optional<int32_t> ParseInt32(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A digit must follow the optional sign. from_chars accepts a minus itself, so without this test
  // "+-5" and "--5" would be read as numbers.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (negative) v = -v;
  // The range is checked after the sign is applied, in 64 bits, so that -2147483648 passes
  // although its magnitude does not fit in an int32_t.
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The tuple compares Major first, then Minor, then Patch, so 0.9.0 is above 0.8.7. It holds
// references into v, which must outlive it.
auto Numbers(const Version& v) { return std::tie(v.Major, v.Minor, v.Patch); }

}  // namespace

VSCM_DEFINE_CONTRACT(Version, "VorlenSCM.Version", "VorlenSCM") {
  c.Member("ReleaseName", &Version::ReleaseName);
  c.Member("Major", &Version::Major, kNeverIgnore);
  c.Member("Minor", &Version::Minor, kNeverIgnore);
  c.Member("Patch", &Version::Patch, kNeverIgnore);
}

Version::ModuleInfo Version::ModuleInfo::Program() {
  ModuleInfo info;
  info.Metadata.emplace_back(std::string(kReleaseNameKey), std::string(kDefaultReleaseName));
  info.AssemblyVersion = ModuleVersion{0, 8, 7, 0};
  info.InformationalVersion = std::string("0.8.7-") + VSCM_BUILD_DATE + "+" + VSCM_SOURCE_REVISION;
  return info;
}

Version::Version() { Apply(ProgramData()); }

Version::Version(const VersionData& data, InternalCtor) { Apply(data); }

void Version::Apply(const VersionData& data) {
  ReleaseName = data.ReleaseName;
  Major = data.Major;
  Minor = data.Minor;
  Patch = data.Patch;
}

const Version::VersionData& Version::ProgramData() {
  static const VersionData data = LoadFromAssembly();
  return data;
}

const Version& Version::Current() {
  static const Version current(ProgramData(), InternalCtor{});
  return current;
}

Version::VersionData Version::LoadFromAssembly() { return LoadFromAssembly(ModuleInfo::Program()); }

Version::VersionData Version::LoadFromAssembly(const ModuleInfo& info) {
  VersionData data;
  data.ReleaseName = std::string(kDefaultReleaseName);
  for (const auto& [key, value] : info.Metadata) {
    if (EqualsIgnoreCase(key, kReleaseNameKey)) {
      if (value) data.ReleaseName = *value;
      // The first entry with the key decides, even when its value is absent: the default name then
      // stays and later duplicates are not looked at.
      break;
    }
  }
  data.AssemblyVersion = info.AssemblyVersion.value_or(ModuleVersion{0, 0, 0, 0});
  if (info.InformationalVersion) {
    data.InformationalVersion = *info.InformationalVersion;
  } else {
    // The module version's text: as many parts as it has.
    const ModuleVersion& m = data.AssemblyVersion;
    std::string& text = data.InformationalVersion;
    text = std::to_string(m.Major);
    for (int32_t part : {m.Minor, m.Build, m.Build >= 0 ? m.Revision : -1}) {
      // The first negative part ends the text, so {1, 2, -1, -1} gives "1.2". ParseSemVerPrefix
      // finds only two parts in that and falls back to the module version, giving 1, 2, 0.
      if (part < 0) break;
      text += '.';
      text += std::to_string(part);
    }
  }
  const Triple t = ParseSemVerPrefix(data.InformationalVersion, data.AssemblyVersion);
  data.Major = t.Major;
  data.Minor = t.Minor;
  data.Patch = t.Patch;
  return data;
}

Version::Triple Version::ParseSemVerPrefix(std::string_view text, const ModuleVersion& fallback) {
  if (!Trim(text).empty()) {
    std::string_view core = text.substr(0, text.find('-'));
    // Cutting at both marks drops the pre-release and build suffixes in whichever order they come:
    // "1.2.3+a-b" becomes "1.2.3+a", then "1.2.3". A missing mark gives npos, which keeps the
    // whole text.
    core = core.substr(0, core.find('+'));
    std::optional<int32_t> parts[3];
    size_t count = 0;
    size_t start = 0;
    while (count < 3) {
      const size_t dot = core.find('.', start);
      parts[count++] = ParseInt32(
          core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (count == 3 && parts[0] && parts[1] && parts[2]) return {*parts[0], *parts[1], *parts[2]};
  }
  return {fallback.Major, fallback.Minor, fallback.Build < 0 ? 0 : fallback.Build};
}

std::string Version::ToString() const {
  return ReleaseName.value_or("") + "." + std::to_string(Major) + "." + std::to_string(Minor) +
         "." + std::to_string(Patch);
}

bool Version::IsVersionAtLeast(const Version* v, int32_t major, int32_t minor, int32_t patch) {
  return v != nullptr && Numbers(*v) >= std::tie(major, minor, patch);
}

bool Version::IsVersionNewerThan(const Version& a, const Version& b) {
  return Numbers(a) > Numbers(b);
}

bool Version::IsClientCompatibleWithServer(const Version* client, const Version* server) {
  if (client == nullptr || server == nullptr) return false;
  // From 0.9.0 on the server no longer serves clients older than that line.
  if (IsVersionAtLeast(server, 0, 9, 0) && !IsVersionAtLeast(client, 0, 9, 0)) return false;
  if (client->Major != server->Major) return false;
  if (client->Minor < server->Minor) return false;
  // An absent release name matches only another absent one, not an empty string.
  if (client->ReleaseName != server->ReleaseName) return false;
  // Outside beta a newer client is accepted: 1.3.0 works with a 1.2.9 server. For beta, the minor
  // check above and the one below together demand the same minor number and a patch no higher than
  // the server's: a Beta 0.8.7 server takes 0.8.5 but refuses 0.8.8 and 0.9.0.
  if (server->ReleaseName != kDefaultReleaseName) return true;
  // A beta client must not be newer than its beta server.
  return !IsVersionNewerThan(*client, *server);
}

}  // namespace vscm
