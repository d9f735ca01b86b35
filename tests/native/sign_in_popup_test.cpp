// Which window.open addresses get the sign-in popup, and what the popup may load.
#include <gtest/gtest.h>

#include "framework/sign_in_popup.hpp"

namespace {

using ksv::fw::NewWindowVerdict;

TEST(SignInPopup, OpensForTheAccountServiceAndTheCallbackPageOnly) {
  const std::string base = "https://acct.localhost:8443";
  const std::pair<const char*, bool> cases[] = {
      {"https://acct.localhost:8443/?ksv_google_auth=start&redirect=x", true},
      {"HTTPS://ACCT.localhost:8443/wp-login.php", true},
      {"ksv://app.localhost/social-callback.html", true},
      {"ksv://app.localhost/social-callback?error=x", true},
      {"https://acct.localhost/", false},
      {"http://acct.localhost:8443/", false},
      {"https://acct.localhost:8443.evil.example/", false},
      {"https://acct.localhost:8443@evil.example/", false},
      {"https://evil.example/?https://acct.localhost:8443", false},
      {"ksv://app.localhost.evil.example/", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [uri, popup] : cases) {
    const auto verdict = ksv::fw::sign_in_popup_verdict(uri, base);
    EXPECT_EQ(verdict == NewWindowVerdict::OpenPopup, popup) << uri;
    if (!popup) {
      EXPECT_FALSE(verdict.has_value()) << uri;
    }
  }
  // The terminal or an asset in a window of its own: refused, not sent to the browser.
  for (const char* uri : {"ksv://app.localhost/", "ksv://app.localhost/index.html?embed=1", "ksv://app.localhost/Logo.png"}) {
    EXPECT_EQ(ksv::fw::sign_in_popup_verdict(uri, base), NewWindowVerdict::Refuse) << uri;
  }
  EXPECT_EQ(ksv::fw::sign_in_popup_verdict("https://acct.example/x", "https://acct.example:443/"), NewWindowVerdict::OpenPopup);
  EXPECT_FALSE(ksv::fw::sign_in_popup_verdict("https://a.invalid/", "").has_value());
  // The default rule still sends other sites to the browser.
  EXPECT_EQ(ksv::fw::decide_new_window("https://www.example/", {[&](std::string_view u) {
              return ksv::fw::sign_in_popup_verdict(u, base);
            }}),
            NewWindowVerdict::OpenInBrowser);
}

TEST(SignInPopup, LoadsTheRedirectBackToTheAppItself) {
  EXPECT_TRUE(ksv::fw::popup_must_load_redirect("ksv://app.localhost/social-callback.html?ksv_logged_in=1", true));
  EXPECT_FALSE(ksv::fw::popup_must_load_redirect("ksv://app.localhost/social-callback.html", false));
  EXPECT_FALSE(ksv::fw::popup_must_load_redirect("https://accounts.example/", true));
  EXPECT_TRUE(ksv::fw::popup_may_navigate("https://accounts.example/o/oauth2"));
  EXPECT_TRUE(ksv::fw::popup_may_navigate("ksv://app.localhost/social-callback.html"));
  // The terminal, an asset or a frame of the app inside a foreign page: not in the popup.
  for (const char* uri : {"ksv://app.localhost/", "ksv://app.localhost/index.html", "ksv://app.localhost/Logo.png",
                          "ksv://app.localhost/api/assistant"}) {
    EXPECT_FALSE(ksv::fw::popup_may_navigate(uri)) << uri;
    EXPECT_FALSE(ksv::fw::popup_must_load_redirect(uri, true)) << uri;
  }
  EXPECT_FALSE(ksv::fw::popup_may_navigate("file:///etc/passwd"));
  EXPECT_FALSE(ksv::fw::popup_may_navigate("javascript:alert(1)"));
}

}  // namespace
