// The identity-provider settings commands: show-oidc prints the server's settings, edit-oidc
// patches the fields it is given and sends the whole record back. The settings hold no secret.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/args/list_readers.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/oidc_configuration.h"
#include "protocol/records/server_info_records.h"

namespace vscm {

namespace {

using command_lines::Given;
using command_lines::HandleResult;
using command_lines::Usage;
using Text = std::optional<std::string> OIDCConfiguration::*;

// One field of the settings: its option (also its name for --clear), its label in show-oidc,
// and the member of a text field (null for the two fields that are not texts).
struct Field {
  std::string_view option;
  std::string_view label;
  Text text = nullptr;
};

constexpr std::string_view kRequirePkce = "requirepkce";
constexpr std::string_view kClockSkew = "clockskewseconds";

// The order of show-oidc's lines and of the "No edit options specified" message.
const Field kFields[] = {
    {"authority", "Authority", &OIDCConfiguration::Authority},
    {"clientid", "Client ID", &OIDCConfiguration::ClientId},
    {"audience", "Audience", &OIDCConfiguration::Audience},
    {"scopes", "Scopes", &OIDCConfiguration::Scopes},
    {"authorizeendpoint", "Authorize endpoint", &OIDCConfiguration::AuthorizeEndpoint},
    {"tokenendpoint", "Token endpoint", &OIDCConfiguration::TokenEndpoint},
    {"redirecturi", "Redirect URI", &OIDCConfiguration::RedirectUri},
    {kRequirePkce, "Require PKCE"},
    {"usernameclaim", "User name claim", &OIDCConfiguration::UserNameClaim},
    {"issuer", "Issuer", &OIDCConfiguration::Issuer},
    {kClockSkew, "Clock skew seconds"},
};

const Field* FindField(std::string_view option) {
  for (const Field& field : kFields) {
    if (ArgText::EqualsIgnoreCase(field.option, option)) return &field;
  }
  return nullptr;
}

std::string ValueText(const OIDCConfiguration& c, const Field& field) {
  if (field.text != nullptr) return (c.*field.text).value_or("");
  if (field.option == kRequirePkce) return c.RequirePkce ? "True" : "False";
  return std::to_string(c.ClockSkewSeconds);
}

// What --clear leaves in the field: empty text, PKCE required, no clock skew.
void Clear(OIDCConfiguration& c, const Field& field) {
  if (field.text != nullptr) {
    c.*field.text = std::string();
  } else if (field.option == kRequirePkce) {
    c.RequirePkce = true;
  } else {
    c.ClockSkewSeconds = 0;
  }
}

// A decimal 32-bit integer, a sign allowed, not negative.
std::optional<int32_t> ReadClockSkew(std::string_view text) {
  text = ArgText::Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// The settings the server holds (defaults when it holds none), or the exit code of a failure.
std::optional<int> ReadSettings(VorlenClient& client, OIDCConfiguration* settings) {
  const auto result = client.GetOpenIdConnectConfiguration();
  if (const int code = HandleResult(result.get(), "Failed to retrieve OIDC configuration.");
      code != 0) {
    return code;
  }
  *settings = result->Configuration.value_or(OIDCConfiguration());
  return std::nullopt;
}

std::string AllOptionNames() {
  std::string names;
  for (const Field& field : kFields) names += std::string(field.option) + ", ";
  return names + "clear";
}

}  // namespace

int VSCM::ExecuteShowOidc(const ParsedArgs& parsed) {
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  OIDCConfiguration settings;
  if (auto code = ReadSettings(*client, &settings)) return *code;
  std::vector<std::pair<std::string, std::string>> lines;
  for (const Field& field : kFields) {
    lines.emplace_back(std::string(field.label), ValueText(settings, field));
  }
  Console::OutLine("OIDC Configuration:");
  PrintKeyValues("  ", lines);
  return 0;
}

int VSCM::ExecuteEditOidc(const ParsedArgs& parsed) {
  std::vector<std::pair<Text, std::string>> texts;
  for (const Field& field : kFields) {
    std::string value;
    if (field.text != nullptr && Given(parsed, field.option, &value)) {
      texts.emplace_back(field.text, std::string(ArgText::Trim(value)));
    }
  }
  std::optional<bool> require_pkce;
  if (Given(parsed, kRequirePkce)) {
    bool value = false;
    if (!parsed.TryGetBool(kRequirePkce, false, &value)) {
      return Usage("Invalid boolean value for: requirepkce (expected true/false or 1/0)");
    }
    require_pkce = value;
  }
  std::optional<int32_t> clock_skew;
  if (std::string value; Given(parsed, kClockSkew, &value)) {
    clock_skew = ReadClockSkew(value);
    if (!clock_skew) return Usage("Invalid value for: clockskewseconds");
  }
  std::vector<const Field*> cleared;
  if (std::string value; Given(parsed, "clear", &value)) {
    std::vector<std::string> names;
    std::string error;
    if (!ArgLists::ParseOidcClearFieldsOption(value, &names, &error)) return Usage(error);
    for (const std::string& name : names) {
      const Field* field = FindField(name);
      if (field == nullptr) return Usage("Invalid value for: clear (unknown field: " + name + ")");
      cleared.push_back(field);
    }
  }
  if (texts.empty() && !require_pkce && !clock_skew && cleared.empty()) {
    return Usage("No edit options specified (expected one of: " + AllOptionNames() + ")");
  }
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  OIDCConfiguration settings;
  if (auto code = ReadSettings(*client, &settings)) return *code;
  for (const auto& [member, value] : texts) settings.*member = value;
  if (require_pkce) settings.RequirePkce = *require_pkce;
  if (clock_skew) settings.ClockSkewSeconds = *clock_skew;
  // Cleared last, so that a field both given and cleared ends cleared.
  for (const Field* field : cleared) Clear(settings, *field);
  const auto result = client->UpdateOpenIdConnectConfiguration(settings);
  if (const int code = HandleResult(result.get(), "Failed to update OIDC configuration.");
      code != 0) {
    return code;
  }
  Console::OutLine("OIDC configuration updated.");
  return 0;
}

}  // namespace vscm
