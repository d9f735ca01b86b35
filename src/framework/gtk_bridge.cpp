// The page's ways into the shell: the asset protocol, and the command bridge with its answers.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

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

// Error texts cross as C strings: a NUL in a command name would cut the text short.
static std::string printable(std::string text) {
  for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) text.replace(at, 1, "\\u0000");
  return text;
}

// ---- the context replies are built in -----------------------------------------------------

// WebKit drops its context after 10 s unused; one used more recently than this is still its own.
static constexpr auto kReplyContextFresh = std::chrono::seconds(8);

// `js` is the context WebKit has just used, for a page message or a script's result.
static void adopt_reply_context(AppImpl* impl, JSCContext* js) {
  impl->reply_js_used = std::chrono::steady_clock::now();
  if (js == impl->reply_js) return;
  if (impl->reply_js != nullptr) g_object_unref(impl->reply_js);
  impl->reply_js = static_cast<JSCContext*>(g_object_ref(js));
}

// The context to build a reply in, or none when WebKit may have dropped the latest one seen.
static JSCContext* reply_context(AppImpl* impl) {
  if (impl->reply_js == nullptr) return nullptr;
  if (std::chrono::steady_clock::now() - impl->reply_js_used >= kReplyContextFresh) return nullptr;
  return impl->reply_js;
}

static void answer_call(AppImpl* impl, const std::shared_ptr<PendingCall>& call, CommandReply result);

// WebKit's own answer to a script run in a world of the shell's is a value of the context it uses
// now: the held answers go out in that one.
static void on_reply_context(GObject* view, GAsyncResult* done, gpointer p) {
  const std::unique_ptr<std::shared_ptr<ReplyQueue>> queue(static_cast<std::shared_ptr<ReplyQueue>*>(p));
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), done, nullptr);
  AppImpl* impl = (*queue)->app;
  if (impl != nullptr) {
    impl->context_asked = false;
    if (value != nullptr) adopt_reply_context(impl, jsc_value_get_context(value));
    auto held = std::move(impl->awaiting_context);
    impl->awaiting_context.clear();
    for (auto& [call, result] : held) {
      if (value != nullptr) {
        answer_call(impl, call, std::move(result));
        continue;
      }
      // No context to build the reply in: the view is going away.
      if (result.on_dropped) result.on_dropped();
      answer_call(impl, call, {false, printable("Command " + call->command + " failed")});
    }
  }
  if (value != nullptr) g_object_unref(value);
}

static void await_reply_context(AppImpl* impl, const std::shared_ptr<PendingCall>& call, CommandReply result) {
  if (impl->windows.empty()) {
    // No view left to ask through, and none to take the answer.
    if (result.on_dropped) result.on_dropped();
    answer_call(impl, call, {false, printable("Command " + call->command + " failed")});
    return;
  }
  impl->awaiting_context.emplace_back(call, std::move(result));
  if (impl->context_asked) return;
  impl->context_asked = true;
  webkit_web_view_evaluate_javascript(impl->windows.front().view, "0", -1, "ksv-reply-context", nullptr, nullptr,
                                      on_reply_context, new std::shared_ptr<ReplyQueue>(impl->replies));
}

// The first answer of a call goes to the page; any later one (after a cancel) is dropped.
static void answer_call(AppImpl* impl, const std::shared_ptr<PendingCall>& call, CommandReply result) {
  if (call->answered) {
    if (result.on_dropped) result.on_dropped();
    return;
  }
  JSCContext* js = nullptr;
  if (result.ok) {
    js = reply_context(impl);
    if (js == nullptr) {
      await_reply_context(impl, call, std::move(result));
      return;
    }
  }
  call->answered = true;
  call->cancel = nullptr;
  if (!call->cancel_key.empty()) impl->cancellable.erase(call->cancel_key);
  if (const auto running = impl->calls_by_document.find(call->document); running != impl->calls_by_document.end()) {
    running->second.erase(call);
    if (running->second.empty()) impl->calls_by_document.erase(running);
  }
  impl->unanswered.erase(call->id);
  const auto started = std::chrono::steady_clock::now();
  send_reply(call->reply, js, result);
  // Sending a value is a use of WebKit's context too.
  if (js != nullptr) impl->reply_js_used = std::chrono::steady_clock::now();
  if (startup_trace_enabled()) {
    // What making the page's value cost the main loop, in microseconds.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    startup_trace("command-replied", call->command + " " + std::to_string(us.count()));
  }
}

static gboolean deliver_one_reply(gpointer p) {
  ReplyQueue& queue = **static_cast<std::shared_ptr<ReplyQueue>*>(p);
  std::optional<ReplyQueue::Delivery> next;
  bool more = false;
  {
    const std::lock_guard lock(queue.mutex);
    if (!queue.waiting.empty()) {
      next.emplace(std::move(queue.waiting.front()));
      queue.waiting.pop_front();
    }
    more = !queue.waiting.empty();
    if (!more) queue.scheduled = false;
  }
  if (next) {
    AppImpl* impl = queue.app;
    std::shared_ptr<PendingCall> call;
    if (impl != nullptr) {
      if (const auto found = impl->unanswered.find(next->call); found != impl->unanswered.end()) call = found->second;
    }
    if (call) answer_call(impl, call, std::move(next->result));
    else if (next->result.on_dropped) next->result.on_dropped();  // answered already, as cancelled
  }
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Any thread.
static void queue_reply(const std::shared_ptr<ReplyQueue>& queue, std::uint64_t call, CommandReply result) {
  bool schedule = false;
  bool gone = false;
  {
    const std::lock_guard lock(queue->mutex);
    gone = queue->closed;
    if (!gone) {
      queue->waiting.push_back({call, std::move(result)});
      schedule = !queue->scheduled;
      queue->scheduled = true;
    }
  }
  if (gone) {
    if (result.on_dropped) result.on_dropped();  // nobody is left to take it
    return;
  }
  if (schedule) {
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_one_reply, new std::shared_ptr<ReplyQueue>(queue),
                    [](gpointer p) { delete static_cast<std::shared_ptr<ReplyQueue>*>(p); });
  }
}

static WindowRecord* record_for_view(AppImpl* impl, WebKitWebView* view) {
  for (auto& w : impl->windows) {
    if (w.view == view) return &w;
  }
  return nullptr;
}

// The length of a string value in UTF-16 units, read without converting the string.
static std::optional<double> string_length(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  JSCValue* length = jsc_value_object_get_property(value, "length");
  std::optional<double> out;
  if (length != nullptr && jsc_value_is_number(length)) out = jsc_value_to_double(length);
  if (length != nullptr) g_object_unref(length);
  return out;
}

// The string member `name` of the message as UTF-8, or nothing when it is missing, not a string
// or longer than `max_units`; a longer one is never converted.
static std::optional<std::string> bounded_string_property(JSCValue* message, const char* name, double max_units) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(message, name);
  std::optional<std::string> out;
  const auto units = value != nullptr ? string_length(value) : std::nullopt;
  if (units && *units <= max_units) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out.emplace(data != nullptr ? data : "", data != nullptr ? size : 0);
      g_bytes_unref(bytes);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

static bool string_property_longer_than(JSCValue* message, const char* name, double max_units) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) return false;
  JSCValue* value = jsc_value_object_get_property(message, name);
  const auto units = value != nullptr ? string_length(value) : std::nullopt;
  if (value != nullptr) g_object_unref(value);
  return units && *units > max_units;
}

// What a page call may carry, judged before anything of it is converted: a conversion on this
// thread of a message of millions of values holds the window for seconds. The arguments come as
// their JSON text, so a look at its length bounds them; the largest real arguments are a market
// query's 8 KiB.
static constexpr double kMaxCommandNameUnits = 256;
static constexpr double kMaxCallIdUnits = 128;
static constexpr double kMaxArgsUnits = 1 << 20;

enum class ArgsProblem { TooLarge, Invalid };

// The arguments, given as JSON text, as the JSON the commands take ("{}" when there are none), or
// why not: too long to convert, not text, or text that is no JSON (a lone surrogate among them).
static std::variant<std::string, ArgsProblem> args_json_property(JSCValue* message) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, "args")) return std::string("{}");
  if (string_property_longer_than(message, "args", kMaxArgsUnits)) return ArgsProblem::TooLarge;
  const auto text = bounded_string_property(message, "args", kMaxArgsUnits);
  if (!text) return ArgsProblem::Invalid;
  const auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return ArgsProblem::Invalid;
  return parsed.dump();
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
  adopt_reply_context(impl, jsc_value_get_context(message));

  // The sender first, from what costs nothing to read: the window, the origin it shows and the
  // token. WebKitGTK does not say which document posted: the handler lives in the shell's own
  // script world, which only documents of our origin that no other origin frames get, and only
  // that world holds the token; the view must still show our origin.
  const char* view_uri = webkit_web_view_get_uri(data->second);
  const std::string uri = view_uri != nullptr ? view_uri : "";
  const auto token = bounded_string_property(message, "token", static_cast<double>(impl->token.size()));
  const bool trusted = record != nullptr && token == impl->token && same_origin(uri);

  // Read field by field rather than through one JSON text: a bad argument value must not cost
  // the command its name, and a name is kept whole (JSON and C strings would cut it or lose it).
  const auto name = bounded_string_property(message, "cmd", kMaxCommandNameUnits);
  if (!name && string_property_longer_than(message, "cmd", kMaxCommandNameUnits)) {
    webkit_script_message_reply_return_error_message(reply, "Command name too long");
    return TRUE;
  }
  std::string cmd = name.value_or("");

  // Not a command: the page stops waiting for one of its calls.
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "cancel")) {
    if (trusted) {
      const auto id = bounded_string_property(message, "cancel", kMaxCallIdUnits);
      if (id) cancel_call(impl, cancel_key(data->second, *id));
    }
    send_reply(reply, jsc_value_get_context(message), {true, "null"});
    return TRUE;
  }

  const auto access = trusted ? context::check_command(record->label, uri, cmd)
                              : context::Access::NotAllowedByAcl;
  if (access != context::Access::Allowed) {
    webkit_script_message_reply_return_error_message(reply, printable(context::access_error(access, cmd)).c_str());
    return TRUE;
  }
  const auto parsed_args = args_json_property(message);
  if (const auto* problem = std::get_if<ArgsProblem>(&parsed_args)) {
    const std::string suffix = *problem == ArgsProblem::TooLarge ? "`: too large" : "`";
    webkit_script_message_reply_return_error_message(
        reply, printable("invalid args for command `" + cmd + suffix).c_str());
    return TRUE;
  }
  const std::string* args = &std::get<std::string>(parsed_args);

  if (is_window_operation(cmd)) {
    send_reply(reply, jsc_value_get_context(message), run_window_operation(record->window, cmd, *args));
    return TRUE;
  }
  if (!impl->dispatcher) {
    webkit_script_message_reply_return_error_message(reply, printable("Command " + cmd + " not found").c_str());
    return TRUE;
  }
  // The command answers later, from whichever thread it finishes on; the main thread only starts it.
  auto call = std::make_shared<PendingCall>(impl->next_call++, reply, cmd, document_name(*record));
  impl->calls_by_document[call->document].insert(call);
  impl->unanswered.emplace(call->id, call);
  startup_trace("command-queued", cmd);
  CancelCommand cancel;
  try {
    cancel = impl->dispatcher(CommandCall{cmd, *args, call->document},
                              [queue = impl->replies, id = call->id](CommandReply result) {
                                queue_reply(queue, id, std::move(result));
                              });
  } catch (...) {
    answer_call(impl, call, {false, printable("Command " + cmd + " failed")});
    return TRUE;
  }
  startup_trace("command-started", cmd);
  if (call->answered) return TRUE;
  call->cancel = std::move(cancel);
  const std::string key = cancel_key(data->second, bounded_string_property(message, "call", kMaxCallIdUnits).value_or(""));
  if (call->cancel && !key.empty() && !impl->cancellable.contains(key)) {
    call->cancel_key = key;
    impl->cancellable.emplace(key, call);
  }
  return TRUE;
}

void end_document(AppImpl* impl, WindowRecord& record) {
  const std::string gone = document_name(record);
  ++record.document;
  // Nobody is left to take these answers.
  if (const auto running = impl->calls_by_document.find(gone); running != impl->calls_by_document.end()) {
    const std::vector<std::shared_ptr<PendingCall>> calls(running->second.begin(), running->second.end());
    for (const auto& call : calls) {
      CancelCommand cancel = std::move(call->cancel);
      answer_call(impl, call, {false, printable("Command " + call->command + " cancelled")});
      if (cancel) cancel();
    }
  }
  if (impl->document_gone) impl->document_gone(gone);
}

}  // namespace ksv::fw
