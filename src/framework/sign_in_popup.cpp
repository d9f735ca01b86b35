/*
 * Rules for the sign-in popup, built on link_policy's classify_address. web_origin_of reduces an
 * http(s) address to a lower-cased origin, so sign_in_popup_verdict can compare a requested
 * address with the account service's origin. With account_base bound, that verdict has the shape
 * of a NewWindowRule. The last two functions rule on navigations inside the open popup.
 */
#include "framework/sign_in_popup.hpp"

#include <cctype>

namespace ksv::fw {

std::string web_origin_of(std::string_view uri) {
  if (classify_address(uri) != AddressKind::OutsideWeb) return {};
  const auto scheme_end = uri.find("://");
  std::string scheme(uri.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = uri.substr(scheme_end + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Credentials before the host never make a different address look like the service.
  if (authority.find('@') != std::string_view::npos) return {};
  std::string host(authority);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  if (host.size() > default_port.size() && host.ends_with(default_port) && host.find(']') == std::string::npos) {
    host.resize(host.size() - default_port.size());
  }
  if (host.empty()) return {};
  return scheme + "://" + host;
}

std::optional<NewWindowVerdict> sign_in_popup_verdict(std::string_view uri, std::string_view account_base) {
  // This is checked before the App refusal below, since the callback page is itself of the app's
  // origin.
  if (is_sign_in_callback(uri)) return NewWindowVerdict::OpenPopup;
  if (classify_address(uri) == AddressKind::App) return NewWindowVerdict::Refuse;
  const std::string service = web_origin_of(account_base);
  if (!service.empty() && web_origin_of(uri) == service) return NewWindowVerdict::OpenPopup;
  return std::nullopt;
}

bool popup_may_navigate(std::string_view uri) {
  return classify_address(uri) == AddressKind::OutsideWeb || is_sign_in_callback(uri) || uri == "about:blank";
}

bool popup_must_load_redirect(std::string_view uri, bool is_redirect) {
  return is_redirect && is_sign_in_callback(uri);
}

}  // namespace ksv::fw
