// WebKitGTK 4.1 + GTK 3 back end of the framework layer: the application, its web context and event loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "framework/account_web.hpp"
#include "framework/gtk_internal.hpp"
#include "framework/helper_environment.hpp"
#include "framework/sign_in_popup.hpp"
#include "framework/startup_trace.hpp"

namespace ksv::fw {

namespace {
// This is the asset protocol's scheme. build registers it as secure and CORS-enabled, and
// serve_scheme_request answers its requests.
constexpr const char* kScheme = "ksv";
}  // namespace

// ---- storage folder -------------------------------------------------------------------

std::string storage_folder(std::string_view identifier) {
  std::filesystem::path base;
  // Only an absolute XDG_DATA_HOME or HOME counts. Example: with HOME=/home/u and no
  // XDG_DATA_HOME, identifier "app" gives /home/u/.local/share/app. The empty result makes build
  // use WebKit's default web context.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return (base / identifier).string();
}

// ---- App / Builder --------------------------------------------------------------------

App::App(std::unique_ptr<AppImpl> impl) : impl_(std::move(impl)) {
  // Reply deliveries queued from other threads reach the app through replies->app, so it is set as
  // soon as the App owns the impl.
  impl_->owner = this;
  impl_->replies->app = impl_.get();
}
App::~App() = default;

const context::GeneratedContext& App::context() const { return impl_->ctx; }

int App::run() {
  impl_->running = true;
  // The windows exist before the loop first turns: whatever the loop handles first (an automation
  // session asking for its browsing context, a page request) finds them.
  if (impl_->setup) {
    if (auto error = impl_->setup(*this)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
      // Here gtk_main_level() is 0, so stop sets stop_before_loop instead of quitting. gtk_main is
      // then skipped, and run returns kFailureStatus.
      stop(kFailureStatus);
    }
  }
  if (!impl_->stop_before_loop) gtk_main();
  impl_->running = false;
  return impl_->exit_status;
}

// A stop asked before the loop runs (from the setup step) keeps the loop from starting.
static void end_loop(AppImpl& impl) {
  // gtk_main_quit only ends a loop that is running. Outside one, the flag stops the next run from
  // entering the loop.
  if (gtk_main_level() > 0) gtk_main_quit();
  else impl.stop_before_loop = true;
}

// quit leaves exit_status as it stands, so run returns whatever status was last set.
void App::quit() { end_loop(*impl_); }

void App::stop(int status) {
  impl_->exit_status = status;
  end_loop(*impl_);
}

std::optional<bool> App::prefers_dark_theme(std::string_view label) const {
  for (const auto& w : impl_->windows) {
    if (w.label != label) continue;
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(w.window)), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  }
  return std::nullopt;
}

std::optional<std::string> App::view_background(std::string_view label) const {
  for (const auto& w : impl_->windows) {
    if (w.label != label) continue;
    GdkRGBA c{};
    webkit_web_view_get_background_color(w.view, &c);
    char hex[8];
    // Each channel from 0.0 to 1.0 is rounded to a byte. Example: red 1.0 gives 255.5, truncated
    // to 255, written "ff"; 0.5 gives 128, written "80". Eight bytes hold '#', six digits and the
    // NUL.
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<unsigned>(c.red * 255 + 0.5),
                  static_cast<unsigned>(c.green * 255 + 0.5), static_cast<unsigned>(c.blue * 255 + 0.5));
    return std::string(hex);
  }
  return std::nullopt;
}

Builder& Builder::invoke_handler(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_document_gone(DocumentGoneHook hook) {
  document_gone_ = std::move(hook);
  return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

// Looks for a render node under /dev/dri (names starting "renderD"). The error_code overload makes
// a missing or unreadable folder count as absent instead of throwing.
static bool gpu_render_node_present() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  // The automation session is told the product name and version from the configuration. The local
  // reference to the info is released once it is set on the session.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->ctx.config.product_name.c_str());
  const auto& v = impl->ctx.config.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     auto* app = static_cast<AppImpl*>(p);
                     // The session drives the first existing window instead of opening a new view.
                     // run creates windows in setup before the loop turns, so normally one is
                     // there; otherwise it gets nullptr.
                     return app->windows.empty() ? nullptr : app->windows.front().view;
                   }),
                   impl);
}

std::variant<std::unique_ptr<App>, std::string> Builder::build(context::GeneratedContext ctx,
                                                               BuildOptions options) {
  // Before GTK starts any thread of its own: the environment is not safe to change after that.
  keep_large_allocations_returnable();
  const bool gpu_render_node = gpu_render_node_present();
  std::vector<std::string> helper_variables = apply_helper_environment(helper_environment(gpu_render_node));
  // On failure the error names the display being tried, or says that DISPLAY is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::string("cannot open display ") + (display != nullptr && *display ? display : "(DISPLAY is not set)");
  }
  startup_trace("gtk-ready");
  auto impl = std::make_unique<AppImpl>();
  impl->ctx = std::move(ctx);
  // The hooks are copied, so the Builder keeps its own and could build again.
  impl->dispatcher = dispatcher_;
  impl->setup = setup_;
  impl->page_load = page_load_;
  impl->document_gone = document_gone_;
  impl->options = options;
  impl->helper_variables = std::move(helper_variables);
  impl->gpu_render_node = gpu_render_node;

  const std::string folder = storage_folder(impl->ctx.config.identifier);
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (!folder.empty()) {
    const std::string cache = folder + "/cache";
    data_manager = webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
  }
  impl->web_context = data_manager != nullptr ? webkit_web_context_new_with_website_data_manager(data_manager)
                                              : webkit_web_context_new();
  // The web context now references the manager, so the local reference is dropped.
  if (data_manager != nullptr) g_object_unref(data_manager);
  configure_account_cookies(impl->web_context, folder);
  impl->new_window_rules.push_back(
      [base = impl->ctx.config.wp_base](std::string_view uri) { return sign_in_popup_verdict(uri, base); });
  for (const auto& trusted : options.trusted_test_certificates) {
    GError* error = nullptr;
    // A length of -1 means the PEM text ends at its NUL. An unparseable certificate is skipped
    // without error, and the other certificates still apply.
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(trusted.pem.c_str(), -1, &error);
    if (cert == nullptr) {
      if (error != nullptr) g_error_free(error);
      continue;
    }
    webkit_web_context_allow_tls_certificate_for_host(impl->web_context, cert, trusted.host.c_str());
    g_object_unref(cert);
  }

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  // Secure and CORS-enabled are harmless; never register as local (it breaks fetch and workers).
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // impl.get() stays valid after build returns, because the unique_ptr is moved into the App and
  // the AppImpl itself does not move.
  webkit_web_context_register_uri_scheme(impl->web_context, kScheme, serve_scheme_request, impl.get(), nullptr);
  g_signal_connect(impl->web_context, "download-started", G_CALLBACK(on_download_started), impl.get());

  if (startup_trace_enabled()) {
    g_signal_connect(impl->web_context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { startup_trace("web-process-spawning"); }), nullptr);
  }
  startup_trace("web-context-ready");
  if (startup_trace_enabled()) {
    // Stalls of our main loop in the first seconds: a page request or a reply waits behind them.
    static const auto started = std::chrono::steady_clock::now();
    static auto last = started;
    g_timeout_add(2, +[](gpointer) -> gboolean {
      const auto now = std::chrono::steady_clock::now();
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      if (gap >= 20) startup_trace("main-loop-stall", std::to_string(gap));
      last = now;
      return now - started < std::chrono::seconds(10) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, nullptr);
  }

  if (options.automation) {
    // WebDriver control is enabled only when BuildOptions.automation asks for it.
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
  }
  return std::unique_ptr<App>(new App(std::move(impl)));
}

}  // namespace ksv::fw
