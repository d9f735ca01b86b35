#pragma once
// WebKitGTK parts of the account service's needs: its cookies (the app page is on a custom
// scheme, so every account request is cross-site) and the sign-in popup window.
#include <webkit2/webkit2.h>

#include <string>

namespace ksv::fw {

// Cookies always accepted, tracking prevention off, and kept in `folder`/cookies.sqlite so a
// sign-in survives a restart (no folder: the web view's default, in memory).
void configure_account_cookies(WebKitWebContext* context, const std::string& folder);

// A window of its own with a view related to `opener` (shared process and scripts, so
// window.opener works); shown when ready, destroyed on window.close().
GtkWidget* open_sign_in_popup(WebKitWebView* opener);

}  // namespace ksv::fw
