#pragma once
// Which window.open addresses get a real popup window: the account service (its Google sign-in
// start) and the app's callback page (where the service sends the popup back to). The popup never
// shows the terminal or any other document of the app's origin.
// Plain C++, so the rule is testable without a display.
#include <optional>
#include <string>
#include <string_view>

#include "framework/link_policy.hpp"

namespace ksv::fw {

// "scheme://host[:port]" of an http(s) address, lower-cased, default ports dropped; empty when
// the address has no such origin.
std::string web_origin_of(std::string_view uri);

// OpenPopup for an address of `account_base`'s origin or the callback page; Refuse for any other
// address of the app's origin; no answer otherwise.
std::optional<NewWindowVerdict> sign_in_popup_verdict(std::string_view uri, std::string_view account_base);

// Inside the popup: whether a navigation may go ahead (web pages, the callback page), and whether
// it is the service's redirect back to the app, which WebKit refuses to follow across schemes
// and the popup must load itself.
bool popup_may_navigate(std::string_view uri);
bool popup_must_load_redirect(std::string_view uri, bool is_redirect);

}  // namespace ksv::fw
