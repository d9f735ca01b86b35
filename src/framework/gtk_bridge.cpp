// The page's ways into the shell: the asset protocol, and the command bridge with its answers.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "context/permissions.hpp"
#include "framework/gtk_internal.hpp"
#include "framework/startup_trace.hpp"
#include "framework/window_ops.hpp"

namespace ksv::fw {

// ---- asset protocol -------------------------------------------------------------------

static void refuse_scheme_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!same_origin(uri)) {
    refuse_scheme_request(request, "unknown host");
    return;
  }
  const auto decode_started = std::chrono::steady_clock::now();
  assets::AssetResponse response =
      assets::serve_asset(*impl->ctx.assets, uri, context::document_connect_sources(impl->ctx.config));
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

// A flat record as a page object; each string is made from its bytes directly, one copy.
static JSCValue* record_value(JSCContext* js, const std::vector<ReplyField>& fields) {
  JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
  for (const ReplyField& field : fields) {
    JSCValue* member = nullptr;
    if (const auto* number = std::get_if<double>(&field.value)) {
      member = jsc_value_new_number(js, *number);
    } else {
      member = string_value(js, std::get<std::string>(field.value));
    }
    jsc_value_object_set_property(object, field.name.c_str(), member);
    g_object_unref(member);
  }
  return object;
}

static void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, const CommandReply& result) {
  if (result.ok) {
    JSCValue* value = result.record ? record_value(js, *result.record)
                                    : jsc_value_new_from_json(js, result.value.empty() ? "null" : result.value.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.value.c_str());
  }
}

// The first answer of a call goes to the page; any later one (after a cancel) is dropped.
static void answer_call(AppImpl* impl, const std::shared_ptr<PendingCall>& call, CommandReply result) {
  if (call->answered) {
    if (result.on_dropped) result.on_dropped();
    return;
  }
  call->answered = true;
  call->cancel = nullptr;
  if (!call->cancel_key.empty()) impl->cancellable.erase(call->cancel_key);
  const auto started = std::chrono::steady_clock::now();
  send_reply(call->reply, call->js, result);
  if (startup_trace_enabled()) {
    // What making the page's value cost the main loop, in microseconds.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    startup_trace("command-replied", call->command + " " + std::to_string(us.count()));
  }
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

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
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

}  // namespace ksv::fw
