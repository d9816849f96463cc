/*
 * Splits "host:port" texts, resolves hosts to IPv4 text through a process-wide cache, and compares
 * or rebuilds endpoints around a server's host. Resolution runs in the order parse, cache,
 * resolver, store. One mutex guards both the cache entries and the replaceable resolver. Entries
 * carry no expiry: they stay until overwritten or until InvalidateHostnameIPCache clears them.
 */
#include "foundation/net/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <map>

#include "foundation/threading/mutex.h"

namespace vscm::Utils {

namespace {

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result points into the caller's text and is valid only as long as that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

// A 32-bit integer with blanks around it and an optional leading sign.
bool ParseInt32(std::string_view text, int* value) {
  text = Trim(text);
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no leading '+'.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // 64 bits wide, so that -2147483648, whose magnitude exceeds INT32_MAX, can be negated first and
  // range-checked afterwards.
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit, so "80x" is caught only by
  // comparing the end.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Keeps empty parts, so the count is always the number of colons plus one: "a:" gives "a" and "",
// and an empty text gives one empty part.
std::vector<std::string_view> SplitColons(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(':', start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<std::vector<internal::ResolvedAddress>> PlatformResolve(const std::string& host) {
  addrinfo hints{};
  // IPv6 results are asked for too, so the caller can tell a host without IPv4 from a failed
  // lookup.
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return Status(ResultCode::CannotResolveHost, ::gai_strerror(rc));
  std::vector<internal::ResolvedAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      ::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
      out.push_back({true, text});
    } else if (a->ai_family == AF_INET6) {
      auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      ::inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
      out.push_back({false, text});
    }
  }
  ::freeaddrinfo(found);
  return out;
}

struct HostCache {
  Mutex mu;
  std::map<std::string, std::string, std::less<>> entries VSCM_GUARDED_BY(mu);
  internal::HostResolver resolver VSCM_GUARDED_BY(mu);
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe.
HostCache& Cache() {
  static HostCache cache;
  return cache;
}

}  // namespace

bool ParseEndpoint(std::string_view endpoint, std::string* host, int* port) {
  *host = "invalid";
  *port = -1;
  const auto parts = SplitColons(endpoint);
  // An IPv6 literal such as "::1" has more than two parts and is refused here.
  if (parts.size() != 2) return false;
  int value = 0;
  if (!ParseInt32(parts[1], &value)) {
    *port = 0;
    return false;
  }
  *host = std::string(parts[0]);
  *port = value;
  return true;
}

Status ResolveEndpointToIPAddress(std::string_view endpoint, std::string* address, int* port) {
  *address = "invalid";
  *port = -1;
  std::string host;
  if (endpoint.empty() || !ParseEndpoint(endpoint, &host, port)) {
    return Status(ResultCode::CannotResolveHost, "");
  }
  // On a hit the port is already set, since ParseEndpoint wrote it above.
  if (FetchHostnameIPFromCache(host, address)) return Status::Ok();
  internal::HostResolver resolver;
  {
    HostCache& cache = Cache();
    MutexLock lock(cache.mu);
    // Copied under the lock, so SetHostResolver can replace the original while this copy runs.
    resolver = cache.resolver;
  }
  // The resolver runs outside the lock: two threads may resolve one host, the later store wins.
  auto found = resolver ? resolver(host) : PlatformResolve(host);
  // Failures are not cached; the next call asks the resolver again.
  if (!found.ok()) return Status(ResultCode::CannotResolveHost, found.status().message());
  for (const auto& a : *found) {
    if (!a.ipv4) continue;
    *address = a.text;
    StoreHostnameIPToCache(host, a.text);
    return Status::Ok();
  }
  return Status(ResultCode::Failed, "");
}

bool FetchHostnameIPFromCache(std::string_view host, std::string* address) {
  HostCache& cache = Cache();
  MutexLock lock(cache.mu);
  auto it = cache.entries.find(host);
  if (it == cache.entries.end()) return false;
  *address = it->second;
  return true;
}

void StoreHostnameIPToCache(std::string_view host, std::string_view address) {
  HostCache& cache = Cache();
  MutexLock lock(cache.mu);
  cache.entries.insert_or_assign(std::string(host), std::string(address));
}

void InvalidateHostnameIPCache() {
  HostCache& cache = Cache();
  MutexLock lock(cache.mu);
  cache.entries.clear();
}

bool TryBuildEndpointFromServerHost(std::string_view server_endpoint, std::string_view endpoint,
                                    std::string* result) {
  result->clear();
  if (IsBlank(server_endpoint) || IsBlank(endpoint)) return false;
  std::string server_host, host;
  int server_port = 0, port = 0;
  if (!ParseEndpoint(Trim(server_endpoint), &server_host, &server_port)) return false;
  if (!ParseEndpoint(Trim(endpoint), &host, &port)) return false;
  if (IsBlank(server_host) || port <= 0) return false;
  *result = server_host + ":" + std::to_string(port);
  return true;
}

bool IsEndpointUsingServerHostAndKnownFsPort(std::string_view server_endpoint,
                                             std::string_view endpoint,
                                             const std::vector<std::string>* known) {
  if (IsBlank(server_endpoint) || IsBlank(endpoint) || known == nullptr || known->empty()) {
    return false;
  }
  std::string server_host, host;
  int server_port = 0, port = 0;
  if (!ParseEndpoint(Trim(server_endpoint), &server_host, &server_port)) return false;
  if (!ParseEndpoint(Trim(endpoint), &host, &port)) return false;
  if (!EqualsIgnoreCase(server_host, host)) return false;
  for (const std::string& k : *known) {
    // A malformed known entry is skipped and does not end the search.
    const auto parts = SplitColons(k);
    int known_port = 0;
    if (parts.size() != 2 || !ParseInt32(parts[1], &known_port)) continue;
    if (known_port == port) return true;
  }
  return false;
}

namespace internal {
void SetHostResolver(HostResolver resolver) {
  HostCache& cache = Cache();
  MutexLock lock(cache.mu);
  // Cached addresses survive the change, so hosts already resolved reach the new resolver only
  // after InvalidateHostnameIPCache.
  cache.resolver = std::move(resolver);
}
}  // namespace internal

}  // namespace vscm::Utils
