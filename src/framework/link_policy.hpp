#pragma once
// Where the page may go. The main view only ever shows the app's own origin; outside web
// addresses belong to the user's default browser; everything else is refused. Plain C++, so
// the rules are testable without a display.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ksv::fw {

enum class AddressKind {
  App,         // the app's own origin
  OutsideWeb,  // http or https anywhere else
  About,       // about:blank, about:srcdoc and the like: an empty or inline document, never the app
  Inert,       // blob:/data: documents made by the page (downloads)
  Other,       // any other scheme
};

AddressKind classify_address(std::string_view uri);

// The two documents of the app's origin: the terminal itself ("/" or "/index.html", with any query
// or fragment, which carry its URL modes) and the sign-in callback page. Every other address of the
// origin is an asset (an image, a script) or the page's fallback, never a document to show.
bool is_app_page(std::string_view uri);
bool is_sign_in_callback(std::string_view uri);

struct NavigationRequest {
  std::string_view uri;
  bool link_clicked = false;  // a link the user followed (not a form, not a script redirect)
  bool user_gesture = false;
};

enum class NavigationVerdict { Allow, Refuse, RefuseAndOpenInBrowser };

// A navigation inside the view (main frame or a frame of the page). WebKitGTK does not say which
// frame a navigation decision is for, so about: is refused for every frame: the main view must
// never leave the app, and the page's own frames load app pages only (an iframe's initial empty
// document takes no navigation decision). Of the app's origin only the terminal page may load: an
// asset or the callback page would replace the terminal.
NavigationVerdict decide_navigation(const NavigationRequest& request);

// A request for a new window (target=_blank, window.open). Rules are asked in order; the first
// that answers decides. Without an answer, outside web addresses go to the default browser and
// everything else is refused.
enum class NewWindowVerdict { Refuse, OpenInBrowser, OpenPopup };
using NewWindowRule = std::function<std::optional<NewWindowVerdict>(std::string_view uri)>;

NewWindowVerdict decide_new_window(std::string_view uri, const std::vector<NewWindowRule>& rules = {});

// A document the main view is about to show: only the terminal page.
bool main_view_may_show(std::string_view uri);

}  // namespace ksv::fw
