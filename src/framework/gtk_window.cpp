// The window and its web view: built from a configuration record, with the page's scripts and hooks.
#include "framework/gtk_internal.hpp"
#include "framework/context_menu.hpp"
#include "framework/startup_trace.hpp"
#include "framework/window_ops.hpp"

namespace ksv::fw {

namespace {
constexpr const char* kHandlerName = "ksvShell";
// The one script world that can post to the shell: the page's own world has no message handler
// at all, so a message posted there (by the page or by a foreign page sharing our scripts) never
// reaches the program to be converted.
constexpr const char* kShellWorld = "ksv-shell";
constexpr std::string_view kTokenPlaceholder = "__KSV_TOKEN__";
constexpr const char* kOriginPattern = "ksv://app.localhost/*";
// The sign-in callback page talks to no shell: it runs in the popup, whose view WebKit makes share
// this view's scripts and command bridge, so it must not carry the token.
constexpr const char* kCallbackPattern = "ksv://app.localhost/social-callback*";
}  // namespace

static bool holds_calendar(GtkWidget* widget) {
  if (GTK_IS_CALENDAR(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* c = children; c != nullptr && !found; c = c->next) found = holds_calendar(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The engine shows an element's title in a toolkit tooltip, a window of its own placed just below
// the pointer, where the next row of a list lies: a press there, before the tooltip has gone with
// the pointer's move, went to the tooltip and never reached the page. Every tooltip window lets
// the pointer through to the window beneath it.
static void let_pointer_through(GtkWidget* tooltip) {
  if (g_object_get_data(G_OBJECT(tooltip), "ksv-input-through") != nullptr) return;
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(tooltip, none);
  cairo_region_destroy(none);
  g_object_set_data(G_OBJECT(tooltip), "ksv-input-through", tooltip);
}

// The engine opens a calendar under a date field on every click into it, and a modal popover
// takes the keyboard: the digits typed into the field went to the calendar and the field kept
// its value. Left non-modal, the field keeps the keys and the calendar still takes clicks; the
// engine closes it when the field loses focus.
static void keep_keys_with_field(GtkPopover* popover) {
  GtkWidget* owner = gtk_popover_get_relative_to(popover);
  if (owner == nullptr || !WEBKIT_IS_WEB_VIEW(owner) || !holds_calendar(GTK_WIDGET(popover))) return;
  gtk_popover_set_modal(popover, FALSE);
}

// The engine's own toolkit windows and popovers are only reachable as they are mapped.
static void watch_engine_popups() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
                             [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
                               auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
                               if (GTK_IS_WINDOW(widget) &&
                                   gtk_window_get_type_hint(GTK_WINDOW(widget)) == GDK_WINDOW_TYPE_HINT_TOOLTIP) {
                                 let_pointer_through(widget);
                               } else if (GTK_IS_POPOVER(widget)) {
                                 keep_keys_with_field(GTK_POPOVER(widget));
                               }
                               return TRUE;
                             },
                             nullptr, nullptr);
}

struct WebViewAccess {
  static WebView wrap(WebKitWebView* view) { return WebView(view); }
};

// ---- page-load hook -------------------------------------------------------------------

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  static constexpr const char* kLoadEvents[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  if (event >= 0 && event < 4) startup_trace(kLoadEvents[event]);
  // From here on the view shows a new document: the one before it is gone.
  if (event == WEBKIT_LOAD_COMMITTED) {
    for (auto& record : impl->windows) {
      if (record.view == view) end_document(impl, record);
    }
  }
  if (!impl->page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  WebView handle = WebViewAccess::wrap(view);
  impl->page_load(handle, event == WEBKIT_LOAD_STARTED ? PageLoadKind::Started : PageLoadKind::Finished);
}

// ---- WebView --------------------------------------------------------------------------

void WebView::evaluate_script(std::string_view source) {
  webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(impl_), source.data(),
                                      static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string WebView::uri() const {
  const char* u = webkit_web_view_get_uri(static_cast<WebKitWebView*>(impl_));
  return u != nullptr ? u : "";
}

void WebView::call_async(std::string_view body, std::function<void(bool, std::string)> done) {
  auto* callback = new std::function<void(bool, std::string)>(std::move(done));
  const std::string source(body);
  webkit_web_view_call_async_javascript_function(
      static_cast<WebKitWebView*>(impl_), source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer p) {
        auto* cb = static_cast<std::function<void(bool, std::string)>*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value == nullptr) {
          (*cb)(false, error != nullptr ? error->message : "unknown error");
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*cb)(true, json != nullptr ? json : "null");
          g_free(json);
          g_object_unref(value);
        }
        delete cb;
      },
      callback);
}

void WebView::snapshot_png(std::string path, std::function<void(bool)> done) {
  struct Job {
    std::string path;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      static_cast<WebKitWebView*>(impl_), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        bool ok = false;
        if (surface != nullptr) {
          ok = cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        job->done(ok);
      },
      new Job{std::move(path), std::move(done)});
}

std::string WebView::window_label() const {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(impl_), "ksv-window-label"));
  return label != nullptr ? label : "";
}

// ---- WindowBuilder --------------------------------------------------------------------

WindowBuilder::WindowBuilder(App& app, context::WindowConfig config) : app_(app), config_(std::move(config)) {}

WindowBuilder& WindowBuilder::initialization_script(std::string source) {
  scripts_.push_back(std::move(source));
  return *this;
}

// `world` none for the page's own world.
static void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                            const char* world = nullptr) {
  // The original web view runs main-frame scripts in same-origin child frames too, and our
  // scripts are written for that, so every script goes to all frames of our origin only.
  const char* allow[] = {kOriginPattern, nullptr};
  const char* block[] = {kCallbackPattern, nullptr};
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, block)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, block);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

std::optional<std::string> WindowBuilder::build() {
  AppImpl* impl = app_.impl_.get();
  const context::WindowConfig& c = config_;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (impl->ctx.config.inject_shell_api) {
    // Only the shell's world ever holds the token.
    std::string channel = impl->ctx.shell_channel_script;
    for (auto at = channel.find(kTokenPlaceholder); at != std::string::npos; at = channel.find(kTokenPlaceholder)) {
      channel.replace(at, kTokenPlaceholder.size(), impl->token);
    }
    add_user_script(manager, channel, kShellWorld);
    for (const std::string& script : impl->ctx.shell_api_scripts) add_user_script(manager, script);
  }
  for (const std::string& s : scripts_) add_user_script(manager, s);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kShellWorld)) {
    g_object_unref(manager);
    return "cannot register the command bridge";
  }

  WebKitSettings* settings = webkit_settings_new();
  // Accelerated compositing over software GL cost about 370 MiB in the web process and bought no
  // frame time here; it stays on only where a GPU render node says a real driver is present.
  if (!impl->gpu_render_node) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context,
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation", impl->options.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_set_data_full(G_OBJECT(view), "ksv-window-label", g_strdup(c.label.c_str()), g_free);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, c.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry hints{};
  int mask = 0;
  if (c.min_width || c.min_height) {
    hints.min_width = static_cast<int>(c.min_width.value_or(0));
    hints.min_height = static_cast<int>(c.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    hints.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  gtk_window_set_focus_on_map(window, c.focus);
  gtk_window_set_accept_focus(window, c.focusable);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  if (c.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (c.x && c.y) gtk_window_move(window, static_cast<int>(*c.x), static_cast<int>(*c.y));
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
  if (c.theme) apply_window_theme(window, *c.theme);
  if (impl->ctx.default_window_icon) {
    const auto& icon = *impl->ctx.default_window_icon;
    auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Until the page's first paint the window and the view show this colour: the theme the page
  // chose last time, else the page's dark default.
  const std::string folder = storage_folder(impl->ctx.config.identifier);
  const std::string theme_file = folder.empty() ? std::string() : folder + "/window-theme-" + c.label;
  remember_theme_in(window, theme_file);
  paint_window_background(window, c.theme ? *c.theme : remembered_theme(theme_file));

  impl->windows.push_back({c.label, window, view});
  auto* message_data = new std::pair<AppImpl*, WebKitWebView*>(impl, view);
  g_signal_connect_data(manager, "script-message-with-reply-received::ksvShell", G_CALLBACK(on_script_message),
                        message_data,
                        [](gpointer p, GClosure*) { delete static_cast<std::pair<AppImpl*, WebKitWebView*>*>(p); },
                        G_CONNECT_DEFAULT);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), impl);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), impl);
  limit_context_menu(view);
  watch_engine_popups();
  // The view asks to close (window.close(), or the automation session ending): close its window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                     auto* app = static_cast<AppImpl*>(p);
                     for (auto& record : app->windows) {
                       if (GTK_WIDGET(record.window) == w) end_document(app, record);
                     }
                     std::erase_if(app->windows, [w](const WindowRecord& r) { return GTK_WIDGET(r.window) == w; });
                     if (app->windows.empty()) gtk_main_quit();
                   }),
                   impl);

  const std::string url = c.url.find("://") != std::string::npos
                              ? c.url
                              : std::string(assets::kAssetOrigin) + "/" + c.url;
  startup_trace("view-created");
  webkit_web_view_load_uri(view, url.c_str());
  startup_trace("load-requested");
  if (c.visible) gtk_widget_show_all(GTK_WIDGET(window));
  else gtk_widget_show(GTK_WIDGET(view));
  startup_trace("window-shown");
  return std::nullopt;
}

}  // namespace ksv::fw
