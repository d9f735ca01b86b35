// WebKitGTK 4.1 + GTK 3 back end of the framework layer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "context/asset_server.hpp"
#include "context/permissions.hpp"
#include "framework/account_web.hpp"
#include "framework/download_target.hpp"
#include "framework/framework.hpp"
#include "framework/helper_environment.hpp"
#include "framework/link_policy.hpp"
#include "framework/sign_in_popup.hpp"
#include "framework/startup_trace.hpp"
#include "framework/window_ops.hpp"

namespace ksv::fw {

namespace {
constexpr const char* kScheme = "ksv";
constexpr const char* kHandlerName = "ksvShell";
constexpr std::string_view kTokenPlaceholder = "__KSV_TOKEN__";
constexpr const char* kOriginPattern = "ksv://app.localhost/*";
// Where streamed reply texts are served; no asset can live there (dot folders are never packed).
constexpr std::string_view kStreamedPath = "/.ksv-reply/";
// A streamed text nobody fetched (its document went away) is dropped after this.
constexpr guint kStreamedTextSeconds = 60;

std::string random_token() {
  std::random_device rd;
  std::string token;
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += digits[rd() % 16];
  return token;
}

bool same_origin(std::string_view uri) {
  const std::string_view origin = assets::kAssetOrigin;
  return uri.starts_with(origin) &&
         (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
          uri[origin.size()] == '#');
}
}  // namespace

// A command call waiting for its answer; main thread only.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string command;
  std::string cancel_key;  // empty when the page cannot cancel the call
  bool answered = false;
  CancelCommand cancel;

  PendingCall(WebKitScriptMessageReply* r, JSCContext* context, std::string name)
      : reply(webkit_script_message_reply_ref(r)), js(static_cast<JSCContext*>(g_object_ref(context))), command(std::move(name)) {}
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
};

// Answers on their way to the main thread. They go to the page one per main-loop turn, so a few
// large replies that land together never hold the loop for the sum of their costs.
struct ReplyQueue {
  struct Delivery {
    std::shared_ptr<PendingCall> call;
    CommandReply result;
  };
  std::mutex mutex;
  std::deque<Delivery> waiting;
  bool scheduled = false;
};

struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct AppImpl {
  context::GeneratedContext ctx;
  CommandDispatcher dispatcher;
  std::map<std::string, std::shared_ptr<struct PendingCall>> cancellable;  // by view and the page's call id
  std::shared_ptr<struct ReplyQueue> replies = std::make_shared<ReplyQueue>();
  std::map<std::string, GBytes*> streamed_texts;  // by id, each served once
  SetupHook setup;
  PageLoadHook page_load;
  BuildOptions options;
  WebKitWebContext* web_context = nullptr;
  std::string token = random_token();
  std::vector<WindowRecord> windows;
  std::vector<NewWindowRule> new_window_rules;  // asked before the default link rule
  std::set<std::filesystem::path> download_paths;  // given out this run, maybe not on disk yet
  std::vector<std::string> helper_variables;  // set for WebKit's processes, not for the user's programs
  bool gpu_render_node = false;                // read once at start; decides compositing and the renderer
  App* owner = nullptr;
  bool running = false;

  ~AppImpl() {
    for (auto& [id, bytes] : streamed_texts) g_bytes_unref(bytes);
    if (web_context != nullptr) g_object_unref(web_context);
  }
};

// ---- asset protocol -------------------------------------------------------------------

static void refuse_scheme_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A streamed reply text, once: WebKit reads the stream a small piece per main-loop turn.
static void serve_streamed_text(AppImpl* impl, WebKitURISchemeRequest* request, const std::string& id) {
  const auto found = impl->streamed_texts.find(id);
  if (found == impl->streamed_texts.end()) {
    refuse_scheme_request(request, "no such reply");
    return;
  }
  GBytes* bytes = found->second;
  impl->streamed_texts.erase(found);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

static void serve_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!same_origin(uri)) {
    refuse_scheme_request(request, "unknown host");
    return;
  }
  if (const std::string_view path = std::string_view(uri).substr(assets::kAssetOrigin.size());
      path.starts_with(kStreamedPath)) {
    serve_streamed_text(impl, request, std::string(path.substr(kStreamedPath.size())));
    return;
  }
  const auto decode_started = std::chrono::steady_clock::now();
  assets::AssetResponse response = assets::serve_asset(*impl->ctx.assets, uri);
  if (startup_trace_enabled()) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - decode_started);
    startup_trace("asset", uri.substr(assets::kAssetOrigin.size()) + " " + std::to_string(response.body.size()) + " " +
                               std::to_string(us.count()));
  }
  const gsize size = response.body.size();
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  // Page scripts only see Content-Type when it is also a header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- command bridge -------------------------------------------------------------------

static JSCValue* string_value(JSCContext* js, const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Keeps `text` (and what `hold` counts) until the page fetches it or it expires; its address.
static std::string keep_streamed_text(AppImpl* impl, std::string text, const std::shared_ptr<const void>& hold) {
  struct Kept {
    std::string text;
    std::shared_ptr<const void> hold;
  };
  auto* kept = new Kept{std::move(text), hold};
  GBytes* bytes = g_bytes_new_with_free_func(kept->text.data(), kept->text.size(),
                                             [](gpointer p) { delete static_cast<Kept*>(p); }, kept);
  std::string id = random_token();
  impl->streamed_texts.emplace(id, bytes);
  struct Expiry {
    AppImpl* impl;
    std::string id;
  };
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kStreamedTextSeconds,
                             [](gpointer p) -> gboolean {
                               auto* expiry = static_cast<Expiry*>(p);
                               const auto found = expiry->impl->streamed_texts.find(expiry->id);
                               if (found != expiry->impl->streamed_texts.end()) {
                                 g_bytes_unref(found->second);
                                 expiry->impl->streamed_texts.erase(found);
                               }
                               return G_SOURCE_REMOVE;
                             },
                             new Expiry{impl, id}, [](gpointer p) { delete static_cast<Expiry*>(p); });
  return std::string(kStreamedPath) + id;
}

// A flat record as a page object; each string is made from its bytes directly, one copy.
static JSCValue* record_value(AppImpl* impl, JSCContext* js, std::vector<ReplyField>& fields,
                              const std::shared_ptr<const void>& hold) {
  JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
  for (ReplyField& field : fields) {
    JSCValue* member = nullptr;
    if (const auto* number = std::get_if<double>(&field.value)) {
      member = jsc_value_new_number(js, *number);
    } else if (const auto* text = std::get_if<std::string>(&field.value)) {
      member = string_value(js, *text);
    } else {
      member = string_value(js, keep_streamed_text(impl, std::move(std::get<StreamedText>(field.value).text), hold));
    }
    jsc_value_object_set_property(object, field.name.c_str(), member);
    g_object_unref(member);
  }
  return object;
}

static void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, CommandReply result,
                       AppImpl* impl = nullptr) {
  if (result.ok) {
    JSCValue* value = result.record && impl != nullptr ? record_value(impl, js, *result.record, result.hold)
                                    : jsc_value_new_from_json(js, result.value.empty() ? "null" : result.value.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.value.c_str());
  }
}

// The first answer of a call goes to the page; any later one (after a cancel) is dropped.
static void answer_call(AppImpl* impl, const std::shared_ptr<PendingCall>& call, CommandReply result) {
  if (call->answered) return;
  call->answered = true;
  call->cancel = nullptr;
  if (!call->cancel_key.empty()) impl->cancellable.erase(call->cancel_key);
  send_reply(call->reply, call->js, std::move(result), impl);
  startup_trace("command-replied", call->command);
}

static gboolean deliver_one_reply(gpointer p) {
  auto* impl = static_cast<AppImpl*>(p);
  std::optional<ReplyQueue::Delivery> next;
  bool more = false;
  {
    const std::lock_guard lock(impl->replies->mutex);
    if (!impl->replies->waiting.empty()) {
      next.emplace(std::move(impl->replies->waiting.front()));
      impl->replies->waiting.pop_front();
    }
    more = !impl->replies->waiting.empty();
    if (!more) impl->replies->scheduled = false;
  }
  if (next) answer_call(impl, next->call, std::move(next->result));
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Any thread.
static void queue_reply(AppImpl* impl, std::shared_ptr<PendingCall> call, CommandReply result) {
  bool schedule = false;
  {
    const std::lock_guard lock(impl->replies->mutex);
    impl->replies->waiting.push_back({std::move(call), std::move(result)});
    schedule = !impl->replies->scheduled;
    impl->replies->scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, deliver_one_reply, impl, nullptr);
}

static WindowRecord* record_for_view(AppImpl* impl, WebKitWebView* view) {
  for (auto& w : impl->windows) {
    if (w.view == view) return &w;
  }
  return nullptr;
}

static std::string string_property(JSCValue* message, const char* name) {
  std::string out;
  if (!jsc_value_is_object(message)) return out;
  JSCValue* value = jsc_value_object_get_property(message, name);
  if (value != nullptr && jsc_value_is_string(value)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data != nullptr) out.assign(data, size);
      g_bytes_unref(bytes);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

// The arguments as JSON text ("{}" when there are none), or nothing when they cannot be decoded
// (a lone surrogate, a value JSON cannot hold).
static std::optional<std::string> args_json_property(JSCValue* message) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, "args")) return "{}";
  JSCValue* value = jsc_value_object_get_property(message, "args");
  std::optional<std::string> out;
  if (value != nullptr && jsc_value_is_undefined(value)) out = "{}";
  else if (char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr) {
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) out = parsed.dump();
    g_free(json);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

// Error texts cross as C strings: a NUL in a command name would cut the text short.
static std::string printable(std::string text) {
  for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) text.replace(at, 1, "\\u0000");
  return text;
}

// The page's name for a call it may cancel, unique among the view's calls in flight.
static std::string cancel_key(WebKitWebView* view, const std::string& call_id) {
  if (call_id.empty() || call_id.size() > 128) return {};
  return std::to_string(reinterpret_cast<std::uintptr_t>(view)) + ":" + call_id;
}

// The page gave up on a call: it is answered as cancelled and its command stops.
static void cancel_call(AppImpl* impl, const std::string& key) {
  const auto found = impl->cancellable.find(key);
  if (found == impl->cancellable.end()) return;
  const std::shared_ptr<PendingCall> call = found->second;
  CancelCommand cancel = std::move(call->cancel);
  answer_call(impl, call, {false, printable("Command " + call->command + " cancelled")});
  if (cancel) cancel();
}

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* data = static_cast<std::pair<AppImpl*, WebKitWebView*>*>(user_data);
  AppImpl* impl = data->first;
  WindowRecord* record = record_for_view(impl, data->second);

  // Read field by field rather than through one JSON text: a bad argument value must not cost
  // the command its name, and a name is kept whole (JSON and C strings would cut it or lose it).
  std::string cmd = string_property(message, "cmd");
  const std::string token = string_property(message, "token");
  // WebKitGTK does not say which document posted: only documents of our origin ever receive
  // the token, and the view must still show our origin.
  const char* view_uri = webkit_web_view_get_uri(data->second);
  const std::string uri = view_uri != nullptr ? view_uri : "";
  const bool trusted = record != nullptr && token == impl->token && same_origin(uri);

  // Not a command: the page stops waiting for one of its calls.
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "cancel")) {
    if (trusted) cancel_call(impl, cancel_key(data->second, string_property(message, "cancel")));
    send_reply(reply, jsc_value_get_context(message), {true, "null"});
    return TRUE;
  }

  std::optional<std::string> args = args_json_property(message);
  const auto access = trusted ? context::check_command(record->label, uri, cmd)
                              : context::Access::NotAllowedByAcl;
  if (access != context::Access::Allowed) {
    webkit_script_message_reply_return_error_message(reply, printable(context::access_error(access, cmd)).c_str());
    return TRUE;
  }
  if (!args) {
    webkit_script_message_reply_return_error_message(reply, printable("invalid args for command `" + cmd + "`").c_str());
    return TRUE;
  }

  if (is_window_operation(cmd)) {
    send_reply(reply, jsc_value_get_context(message), run_window_operation(record->window, cmd, *args));
    return TRUE;
  }
  if (!impl->dispatcher) {
    webkit_script_message_reply_return_error_message(reply, printable("Command " + cmd + " not found").c_str());
    return TRUE;
  }
  // The command answers later, from whichever thread it finishes on; the main thread only starts it.
  auto call = std::make_shared<PendingCall>(reply, jsc_value_get_context(message), cmd);
  startup_trace("command-queued", cmd);
  CancelCommand cancel;
  try {
    cancel = impl->dispatcher(CommandCall{cmd, *args},
                              [impl, call](CommandReply result) { queue_reply(impl, call, std::move(result)); });
  } catch (...) {
    answer_call(impl, call, {false, printable("Command " + cmd + " failed")});
    return TRUE;
  }
  startup_trace("command-started", cmd);
  const std::string key = cancel_key(data->second, string_property(message, "call"));
  if (cancel && !call->answered && !key.empty() && !impl->cancellable.contains(key)) {
    call->cancel = std::move(cancel);
    call->cancel_key = key;
    impl->cancellable.emplace(key, call);
  }
  return TRUE;
}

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

static GtkWindow* toplevel_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Last line for documents that pass the navigation rules (data:, blob:): the main
    // view itself never shows anything but the app.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri != nullptr && main_view_may_show(uri)) return FALSE;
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
  if (verdict == NavigationVerdict::Allow) return FALSE;
  if (verdict == NavigationVerdict::RefuseAndOpenInBrowser) open_in_default_browser(impl, toplevel_of(view), uri.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open never shows as a new-window decision: its address is filtered here.
static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  const NewWindowVerdict verdict = decide_new_window(uri, impl->new_window_rules);
  if (verdict == NewWindowVerdict::OpenPopup) return open_sign_in_popup(view);
  if (verdict == NewWindowVerdict::OpenInBrowser) open_in_default_browser(impl, toplevel_of(view), uri.c_str());
  return nullptr;
}

// ---- downloads --------------------------------------------------------------------

static std::filesystem::path download_folder() {
  if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir != nullptr && dir[0] == '/') return dir;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && dir[0] == '/') {
    return dir;
  }
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  const std::filesystem::path folder = download_folder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto path = unique_download_path(folder, safe_download_name(suggested != nullptr ? suggested : ""),
                                         [impl](const std::filesystem::path& p) {
                                           std::error_code ignored;
                                           return impl->download_paths.contains(p) ||
                                                  std::filesystem::symlink_status(p, ignored).type() !=
                                                      std::filesystem::file_type::not_found;
                                         });
  impl->download_paths.insert(path);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (uri == nullptr || !page_may_download(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), user_data);
}

// ---- script dialogs ---------------------------------------------------------------

static void on_script_dialog_response(GtkDialog* box, gint response, gpointer p) {
  auto* dialog = static_cast<WebKitScriptDialog*>(p);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (accepted) {
        auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(box), "ksv-prompt-entry"));
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// alert, confirm and prompt as GTK dialogs on our window; the page waits until one is answered.
static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  GtkWindow* parent = toplevel_of(view);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The message is shown as text, never as markup.
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(dialog));
  if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  if (question) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(box), "ksv-prompt-entry", entry);
  }
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), webkit_script_dialog_ref(dialog));
  gtk_widget_show_all(box);
  return TRUE;
}

struct WebViewAccess {
  static WebView wrap(WebKitWebView* view) { return WebView(view); }
};

// ---- page-load hook -------------------------------------------------------------------

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  static constexpr const char* kLoadEvents[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  if (event >= 0 && event < 4) startup_trace(kLoadEvents[event]);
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

// ---- storage folder -------------------------------------------------------------------

std::string storage_folder(std::string_view identifier) {
  std::filesystem::path base;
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

App::App(std::unique_ptr<AppImpl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
App::~App() = default;

const context::GeneratedContext& App::context() const { return impl_->ctx; }

void App::run() {
  impl_->running = true;
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* impl = static_cast<AppImpl*>(p);
        if (impl->setup) {
          if (auto error = impl->setup(*impl->owner)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
            std::exit(101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get());
  gtk_main();
  impl_->running = false;
}

void App::quit() { gtk_main_quit(); }

std::optional<bool> App::prefers_dark_theme(std::string_view label) const {
  for (const auto& w : impl_->windows) {
    if (w.label != label) continue;
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(w.window)), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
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
Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

static bool gpu_render_node_present() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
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
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::string("cannot open display ") + (display != nullptr && *display ? display : "(DISPLAY is not set)");
  }
  startup_trace("gtk-ready");
  auto impl = std::make_unique<AppImpl>();
  impl->ctx = std::move(ctx);
  impl->dispatcher = dispatcher_;
  impl->setup = setup_;
  impl->page_load = page_load_;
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
  if (data_manager != nullptr) g_object_unref(data_manager);
  configure_account_cookies(impl->web_context, folder);
  impl->new_window_rules.push_back(
      [base = impl->ctx.config.wp_base](std::string_view uri) { return sign_in_popup_verdict(uri, base); });
  for (const auto& trusted : options.trusted_test_certificates) {
    GError* error = nullptr;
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
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
  }
  return std::unique_ptr<App>(new App(std::move(impl)));
}

// ---- WindowBuilder --------------------------------------------------------------------

WindowBuilder::WindowBuilder(App& app, context::WindowConfig config) : app_(app), config_(std::move(config)) {}

WindowBuilder& WindowBuilder::initialization_script(std::string source, bool /*main_frame_only*/) {
  scripts_.push_back(std::move(source));
  return *this;
}

static void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
  // The original web view runs main-frame scripts in same-origin child frames too, and our
  // scripts are written for that, so every script goes to all frames of our origin only.
  const char* allow[] = {kOriginPattern, nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

std::optional<std::string> WindowBuilder::build() {
  AppImpl* impl = app_.impl_.get();
  const context::WindowConfig& c = config_;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (impl->ctx.config.inject_shell_api) {
    for (std::string script : impl->ctx.shell_api_scripts) {
      for (auto at = script.find(kTokenPlaceholder); at != std::string::npos; at = script.find(kTokenPlaceholder)) {
        script.replace(at, kTokenPlaceholder.size(), impl->token);
      }
      add_user_script(manager, script);
    }
  }
  for (const std::string& s : scripts_) add_user_script(manager, s);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr)) {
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
  // The view asks to close (window.close(), or the automation session ending): close its window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                     auto* app = static_cast<AppImpl*>(p);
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
