// JsonWebToken: a compact JWS token split into its header and claims, and the checks of a
// signed identity token: signature (RS*, PS* and ES*; "none" and HS* refused), issuer,
// audience and lifetime. Errors are named by the Status message.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"
#include "server/identity/json_web_key.h"

namespace vscm {

struct JwtValidationParameters {
  std::string valid_issuer;
  std::string valid_audience;
  const std::vector<JsonWebKey>* signing_keys = nullptr;  // not owned; may not be null
  std::chrono::seconds clock_skew{0};
  std::chrono::system_clock::time_point now;
};

class JsonWebToken {
 public:
  // The names of the errors Validate gives, as Status messages.
  static constexpr std::string_view kMalformed = "MalformedTokenError";
  static constexpr std::string_view kUnsupportedAlgorithm = "UnsupportedAlgorithmError";
  static constexpr std::string_view kSigningKeyNotFound = "SigningKeyNotFoundError";
  static constexpr std::string_view kInvalidSignature = "InvalidSignatureError";
  static constexpr std::string_view kInvalidIssuer = "InvalidIssuerError";
  static constexpr std::string_view kInvalidAudience = "InvalidAudienceError";
  static constexpr std::string_view kMissingExpiration = "MissingExpirationError";
  static constexpr std::string_view kExpired = "TokenExpiredError";
  static constexpr std::string_view kNotYetValid = "TokenNotYetValidError";

  // Splits and decodes a compact token (three base64url parts, JSON objects in the first
  // two). Fails with kMalformed.
  static Result<JsonWebToken> Parse(std::string_view compact);

  // Signature against the keys (the one named by "kid" when the set holds it, else every key
  // of the algorithm's type), then issuer, audience, expiry and not-before.
  Status Validate(const JwtValidationParameters& parameters) const;

  // True when the header names a "kid" that none of the keys carry.
  bool NamesUnknownKey(const std::vector<JsonWebKey>& keys) const;

  // The first claim of the type: a text as it is, the first element of an array, other values
  // in their JSON form. None when absent or null.
  std::optional<std::string> FirstClaim(std::string_view type) const;

  const boost::json::object& header() const { return header_; }
  const boost::json::object& claims() const { return claims_; }

 private:
  boost::json::object header_;
  boost::json::object claims_;
  std::string signing_input_;  // header "." payload, as received
  std::string signature_;      // decoded
};

}  // namespace vscm
