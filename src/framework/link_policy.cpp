#include "framework/link_policy.hpp"

#include <cctype>
#include <string>

#include "context/asset_server.hpp"

namespace ksv::fw {
namespace {

std::string lower_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    const auto b = static_cast<unsigned char>(c);
    if (!std::isalnum(b) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(std::tolower(b));
  }
  return scheme;
}

bool is_app_origin(std::string_view uri) {
  const std::string_view origin = assets::kAssetOrigin;
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool has_host(std::string_view uri, std::string_view scheme) {
  const std::string_view rest = uri.substr(scheme.size() + 1);
  return rest.starts_with("//") && rest.size() > 2 && rest[2] != '/' && rest[2] != '?' && rest[2] != '#';
}

// The path of an address of the app's origin, without its query and fragment.
std::string_view app_path(std::string_view uri) {
  std::string_view rest = uri.substr(assets::kAssetOrigin.size());
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

bool is_app_page(std::string_view uri) {
  if (classify_address(uri) != AddressKind::App) return false;
  const std::string_view path = app_path(uri);
  return path.empty() || path == "/" || path == "/index.html";
}

bool is_sign_in_callback(std::string_view uri) {
  if (classify_address(uri) != AddressKind::App) return false;
  const std::string_view path = app_path(uri);
  return path == "/social-callback.html" || path == "/social-callback";
}

AddressKind classify_address(std::string_view uri) {
  // Control characters and blanks never appear in an address WebKit has normalised.
  for (char c : uri) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return AddressKind::Other;
  }
  if (is_app_origin(uri)) return AddressKind::App;
  const std::string scheme = lower_scheme(uri);
  if ((scheme == "http" || scheme == "https") && has_host(uri, scheme)) return AddressKind::OutsideWeb;
  if (scheme == "about") return AddressKind::About;
  if (scheme == "data") return AddressKind::Inert;
  // Blob documents of our own page only (exports, generated frames); a blob of another origin
  // would mean a foreign document is already inside the view.
  if (scheme == "blob" && is_app_origin(uri.substr(5))) return AddressKind::Inert;
  return AddressKind::Other;
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  switch (classify_address(request.uri)) {
    case AddressKind::App:
      return is_app_page(request.uri) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
    case AddressKind::Inert:
      return NavigationVerdict::Allow;
    case AddressKind::OutsideWeb:
      // Only a link the user followed opens the browser; a script or a form never launches it.
      return request.link_clicked && request.user_gesture ? NavigationVerdict::RefuseAndOpenInBrowser
                                                           : NavigationVerdict::Refuse;
    case AddressKind::About:
    case AddressKind::Other:
      break;
  }
  return NavigationVerdict::Refuse;
}

NewWindowVerdict decide_new_window(std::string_view uri, const std::vector<NewWindowRule>& rules) {
  for (const auto& rule : rules) {
    if (auto verdict = rule(uri)) return *verdict;
  }
  return classify_address(uri) == AddressKind::OutsideWeb ? NewWindowVerdict::OpenInBrowser : NewWindowVerdict::Refuse;
}

bool main_view_may_show(std::string_view uri) { return is_app_page(uri); }

}  // namespace ksv::fw
