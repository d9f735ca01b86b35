#include "framework/account_web.hpp"

#include <gtk/gtk.h>

#include "framework/context_menu.hpp"
#include "framework/sign_in_popup.hpp"

namespace ksv::fw {

void configure_account_cookies(WebKitWebContext* context, const std::string& folder) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  if (data != nullptr) webkit_website_data_manager_set_itp_enabled(data, FALSE);
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
  if (cookies == nullptr) return;
  // The reported default (no third party) lets the service's cookies through today only because
  // the first party is a custom scheme; say what is meant instead of relying on that.
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  if (!folder.empty()) {
    const std::string file = folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
}

namespace {

gboolean on_popup_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // WebKit refuses a redirect from https to the app's scheme ("Redirection to URL with a scheme
  // that is not HTTP(S)"); loading the same address ourselves keeps the opener. Remove once the
  // engine follows such redirects.
  if (popup_must_load_redirect(uri, webkit_navigation_action_is_redirect(action) != FALSE)) {
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(view, uri.c_str());
    return TRUE;
  }
  if (popup_may_navigate(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

GtkWidget* open_sign_in_popup(WebKitWebView* opener) {
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 700);
  gtk_window_set_title(GTK_WINDOW(window), "Sign in");
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener));
  if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_popup_decide_policy), nullptr);
  limit_context_menu(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_show_all(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  return view;
}

}  // namespace ksv::fw
