// Where the page may go: the main view's navigation lock, new windows and popups, outside links.
#include "framework/account_web.hpp"
#include "framework/gtk_internal.hpp"

namespace ksv::fw {

// ---- where the page may go ---------------------------------------------------------

// The user's default browser, through GIO's handler for the address's scheme, started without
// what we put into the environment for WebKit's own processes.
static void open_in_default_browser(const AppImpl* impl, GtkWindow* parent, const char* uri) {
  GdkDisplay* display = parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GAppLaunchContext* launch =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  if (launch != nullptr) {
    for (const std::string& name : impl->helper_variables) g_app_launch_context_unsetenv(launch, name.c_str());
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, launch, &error) && error != nullptr) g_error_free(error);
  if (launch != nullptr) g_object_unref(launch);
}

static bool is_test_page(const AppImpl* impl, std::string_view uri) {
  const std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  for (const std::string& page : impl->options.test_pages) {
    if (path == std::string(assets::kAssetOrigin) + "/" + page) return true;
  }
  return false;
}

GtkWindow* toplevel_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Last line for documents that pass the navigation rules (data:, blob:): the main
    // view itself never shows anything but the app.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri != nullptr && (main_view_may_show(uri) || is_test_page(impl, uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const NewWindowVerdict verdict = decide_new_window(uri, impl->new_window_rules);
    if (verdict == NewWindowVerdict::OpenPopup) return FALSE;  // goes on to `create`
    if (verdict == NewWindowVerdict::OpenInBrowser) open_in_default_browser(impl, toplevel_of(view), uri.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const NavigationVerdict verdict = decide_navigation(
      {uri, webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
       webkit_navigation_action_is_user_gesture(action) != FALSE});
  if (verdict == NavigationVerdict::Allow || is_test_page(impl, uri)) return FALSE;
  if (verdict == NavigationVerdict::RefuseAndOpenInBrowser) open_in_default_browser(impl, toplevel_of(view), uri.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open never shows as a new-window decision: its address is filtered here.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  const NewWindowVerdict verdict = decide_new_window(uri, impl->new_window_rules);
  if (verdict == NewWindowVerdict::OpenPopup) return open_sign_in_popup(view);
  if (verdict == NewWindowVerdict::OpenInBrowser) open_in_default_browser(impl, toplevel_of(view), uri.c_str());
  return nullptr;
}

}  // namespace ksv::fw
