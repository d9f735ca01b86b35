#pragma once
// Which proxy, if any, carries a request to the market service, decided from the environment.
// Resolved here rather than by the HTTP client because its own reading of the variables differs
// (it never reads HTTP_PROXY and has no notion of REQUEST_METHOD).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ksv::market {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> process_environment(const char* name);

// The proxy address for a request to `scheme`://`host`, or nullopt to go direct.
// ALL_PROXY/all_proxy serve both schemes unless HTTPS_PROXY/https_proxy or HTTP_PROXY/http_proxy
// name one of their own; HTTP_PROXY/http_proxy are ignored while REQUEST_METHOD is set (a CGI
// environment, where HTTP_PROXY may come from a request header); NO_PROXY/no_proxy exempt hosts.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env);

// A proxy variable's value as a usable address ("http://" is assumed without a scheme), or nullopt.
std::optional<std::string> parse_proxy_address(std::string_view value);

// NO_PROXY entries, comma-separated: "*", IP addresses, CIDR networks and domains (with or
// without a leading dot; a domain also covers its subdomains).
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace ksv::market
