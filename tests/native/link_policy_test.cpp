// Where the page may go, and the page globals of the build settings.
#include <gtest/gtest.h>

#include "framework/link_policy.hpp"
#include "lib/shell.hpp"

namespace {

using ksv::fw::AddressKind;
using ksv::fw::NavigationVerdict;
using ksv::fw::NewWindowVerdict;

// The exact host is what counts: a longer host, a port or a user part before "@" makes an
// app-looking address Other, and an outside address needs "//", a host and no space. Scheme case
// is ignored, and a blob is Inert only when its inner origin is the app.
TEST(LinkPolicy, ClassifiesAddresses) {
  const std::pair<const char*, AddressKind> cases[] = {
      {"ksv://app.localhost/index.html", AddressKind::App},
      {"ksv://app.localhost", AddressKind::App},
      {"ksv://app.localhost?x#y", AddressKind::App},
      {"ksv://app.localhost.evil.example/", AddressKind::Other},
      {"ksv://app.localhost:8080/", AddressKind::Other},
      {"ksv://app.localhost@evil.example/", AddressKind::Other},
      {"https://site.example/a?b", AddressKind::OutsideWeb},
      {"HTTP://Site.Example/", AddressKind::OutsideWeb},
      {"http://127.0.0.1:9/", AddressKind::OutsideWeb},
      {"https:///nohost", AddressKind::Other},
      {"https:site.example", AddressKind::Other},
      {"https://site.example/a b", AddressKind::Other},
      {"about:blank", AddressKind::About},
      {"about:srcdoc", AddressKind::About},
      {"ABOUT:blank", AddressKind::About},
      {"data:text/html,hi", AddressKind::Inert},
      {"blob:ksv://app.localhost/5f1c", AddressKind::Inert},
      {"blob:https://site.example/5f1c", AddressKind::Other},
      {"file:///etc/passwd", AddressKind::Other},
      {"javascript:alert(1)", AddressKind::Other},
      {"mailto:a@b.example", AddressKind::Other},
      {"", AddressKind::Other},
  };
  for (const auto& [uri, kind] : cases) EXPECT_EQ(ksv::fw::classify_address(uri), kind) << uri;
}

TEST(LinkPolicy, MainViewNavigationStaysOnTheApp) {
  // link and gesture tell whether the request came from a clicked link and whether a user gesture
  // came with it; they go to decide_navigation in that order with the address.
  struct Case {
    const char* uri;
    bool link, gesture;
    NavigationVerdict verdict;
  };
  // Only the app's root or index page, with any query or fragment, is allowed; any other app path,
  // even an escaped dot or a trailing slash, is refused, and an outside page opens in the browser
  // only when link and gesture are both true.
  const Case cases[] = {
      {"ksv://app.localhost/index.html", false, false, NavigationVerdict::Allow},
      {"ksv://app.localhost/", false, false, NavigationVerdict::Allow},
      {"ksv://app.localhost", false, false, NavigationVerdict::Allow},
      {"ksv://app.localhost/?embed=1&cell=2&tf=1h", false, false, NavigationVerdict::Allow},  // a chart cell
      {"ksv://app.localhost/index.html?shot=1#top", false, false, NavigationVerdict::Allow},
      // An asset, the page's fallback or the callback page would replace the terminal.
      {"ksv://app.localhost/Logo.png", false, false, NavigationVerdict::Refuse},
      {"ksv://app.localhost/social-callback.html?ksv_token=x", false, false, NavigationVerdict::Refuse},
      {"ksv://app.localhost/social-callback", true, true, NavigationVerdict::Refuse},
      {"ksv://app.localhost/api/assistant", false, false, NavigationVerdict::Refuse},
      {"ksv://app.localhost/index.html/", false, false, NavigationVerdict::Refuse},
      {"ksv://app.localhost/index%2Ehtml", false, false, NavigationVerdict::Refuse},
      {"https://site.example/", true, true, NavigationVerdict::RefuseAndOpenInBrowser},
      {"https://site.example/", true, false, NavigationVerdict::Refuse},    // a scripted click
      {"https://site.example/", false, true, NavigationVerdict::Refuse},    // location.href, a form
      {"http://127.0.0.1:9/", false, false, NavigationVerdict::Refuse},
      {"file:///etc/passwd", true, true, NavigationVerdict::Refuse},
      {"blob:ksv://app.localhost/1", true, true, NavigationVerdict::Allow},  // a download link
      // The app would be gone: location = 'about:blank', a popup's opener.location, srcdoc.
      {"about:blank", false, false, NavigationVerdict::Refuse},
      {"about:blank", true, true, NavigationVerdict::Refuse},
      {"about:srcdoc", false, false, NavigationVerdict::Refuse},
      {"about:blank#x", false, false, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ksv::fw::decide_navigation({c.uri, c.link, c.gesture}), c.verdict) << c.uri;
  }
  // main_view_may_show is narrower than decide_navigation: a blob download link may navigate but
  // may not be shown in the main view.
  EXPECT_TRUE(ksv::fw::main_view_may_show("ksv://app.localhost/?embed=1"));
  for (const char* uri : {"ksv://app.localhost/x", "ksv://app.localhost/social-callback.html", "about:blank", "data:text/html,x", "blob:ksv://app.localhost/1", "https://site.example/"}) {
    EXPECT_FALSE(ksv::fw::main_view_may_show(uri)) << uri;
  }
}

// With no rules, an outside web address opens in the browser and everything else, app pages and
// other schemes included, is refused.
TEST(LinkPolicy, NewWindowsGoToTheBrowserOrNowhereUnlessARuleSaysOtherwise) {
  EXPECT_EQ(ksv::fw::decide_new_window("https://site.example/"), NewWindowVerdict::OpenInBrowser);
  EXPECT_EQ(ksv::fw::decide_new_window("ksv://app.localhost/social-callback.html"), NewWindowVerdict::Refuse);
  EXPECT_EQ(ksv::fw::decide_new_window("about:blank"), NewWindowVerdict::Refuse);
  EXPECT_EQ(ksv::fw::decide_new_window("ftp://files.example/"), NewWindowVerdict::Refuse);
  // A rule returns a verdict for the addresses it claims and nullopt for the rest, which fall back
  // to the default verdict, as the last check shows.
  const std::vector<ksv::fw::NewWindowRule> rules{[](std::string_view uri) -> std::optional<NewWindowVerdict> {
    if (uri.starts_with("https://acct.example/")) return NewWindowVerdict::OpenPopup;
    return std::nullopt;
  }};
  EXPECT_EQ(ksv::fw::decide_new_window("https://acct.example/start", rules), NewWindowVerdict::OpenPopup);
  EXPECT_EQ(ksv::fw::decide_new_window("https://site.example/", rules), NewWindowVerdict::OpenInBrowser);
}

// wp_base carries a quote, a statement and a closing script tag; the expected text has the quote
// escaped and the rest kept inside the string literal, so the value stays data, set through
// d(name, value) and marked writable:false.
TEST(PageSettings, BuildSettingsBecomeReadOnlyGlobalsAsData) {
  ksv::context::AppConfig config;
  config.frontend_base = "https://site.example";
  config.wp_base = "https://acct.example\");alert(1);//</script>";
  const std::string script = ksv::shell::page_settings_script(config);
  EXPECT_NE(script.find(R"(d('FRONTEND_BASE',"https://site.example"))"), std::string::npos) << script;
  EXPECT_NE(script.find(R"("https://acct.example\");alert(1);//</script>")"), std::string::npos) << script;
  EXPECT_NE(script.find("writable:false"), std::string::npos);
}

}  // namespace
