#pragma once
// What the WebKitGTK back end's files share: the application's state, the calls waiting for their
// answers, and the signal handlers one file installs for another. Only src/framework includes it,
// so GTK and WebKit types never reach the rest of the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_server.hpp"
#include "framework/framework.hpp"
#include "framework/link_policy.hpp"

namespace ksv::fw {

inline std::string random_token() {
  std::random_device rd;
  std::string token;
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += digits[rd() % 16];
  return token;
}

inline bool same_origin(std::string_view uri) {
  const std::string_view origin = assets::kAssetOrigin;
  return uri.starts_with(origin) &&
         (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
          uri[origin.size()] == '#');
}

// A command call waiting for its answer; main thread only, so its WebKit references are never
// dropped on a command's own thread.
struct PendingCall {
  std::uint64_t id;
  WebKitScriptMessageReply* reply;
  std::string command;
  std::string document;    // the document that made the call
  std::string cancel_key;  // empty when the page cannot cancel the call
  bool answered = false;
  CancelCommand cancel;

  PendingCall(std::uint64_t number, WebKitScriptMessageReply* r, std::string name, std::string doc)
      : id(number), reply(webkit_script_message_reply_ref(r)), command(std::move(name)), document(std::move(doc)) {}
  ~PendingCall() { webkit_script_message_reply_unref(reply); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
};

// Answers on their way to the main thread. They go to the page one per main-loop turn, so a few
// large replies that land together never hold the loop for the sum of their costs. Commands hold
// the queue, not the app: an answer that comes after the app has gone is dropped.
struct ReplyQueue {
  struct Delivery {
    std::uint64_t call;
    CommandReply result;
  };
  std::mutex mutex;
  std::deque<Delivery> waiting;
  bool scheduled = false;
  bool closed = false;
  struct AppImpl* app = nullptr;  // main thread only; none once the app has gone
};

struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t document = 1;  // counts the documents the view has shown
};

struct AppImpl {
  context::GeneratedContext ctx;
  CommandDispatcher dispatcher;
  std::map<std::string, std::shared_ptr<struct PendingCall>> cancellable;  // by view and the page's call id
  std::map<std::string, std::set<std::shared_ptr<struct PendingCall>>> calls_by_document;
  std::map<std::uint64_t, std::shared_ptr<struct PendingCall>> unanswered;  // by id
  std::uint64_t next_call = 1;
  // WebKit (2.50) turns every page message into a value of one JavaScriptCore context of this
  // process and reads every reply value through the context it uses at that moment, whatever
  // context the value was made in; after 10 s without either it drops that context and later
  // makes a new one, with a VM of its own. A reply made in a context WebKit has dropped is read
  // through another VM and corrupts both heaps, so replies are made in the latest context seen,
  // and only while WebKit cannot have dropped it. Needed for as long as WebKit reads a reply value
  // through any context but its own.
  JSCContext* reply_js = nullptr;
  std::chrono::steady_clock::time_point reply_js_used;  // when WebKit last used it
  // Answers held while WebKit's new context is asked for.
  std::vector<std::pair<std::shared_ptr<struct PendingCall>, CommandReply>> awaiting_context;
  bool context_asked = false;
  DocumentGoneHook document_gone;
  std::shared_ptr<struct ReplyQueue> replies = std::make_shared<ReplyQueue>();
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
  bool stop_before_loop = false;  // a stop asked during setup, before the loop started
  int exit_status = 0;  // what run returns

  ~AppImpl() {
    std::deque<ReplyQueue::Delivery> late;
    {
      const std::lock_guard lock(replies->mutex);
      replies->closed = true;
      replies->app = nullptr;
      late.swap(replies->waiting);
    }
    for (auto& delivery : late) {
      if (delivery.result.on_dropped) delivery.result.on_dropped();
    }
    for (auto& [call, result] : awaiting_context) {
      if (result.on_dropped) result.on_dropped();
    }
    if (reply_js != nullptr) g_object_unref(reply_js);
    if (web_context != nullptr) g_object_unref(web_context);
  }
};

// The framework's name for the document `record`'s view shows now.
inline std::string document_name(const WindowRecord& record) {
  return record.label + "#" + std::to_string(record.document);
}

// The asset protocol and the command bridge (gtk_bridge.cpp).
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer user_data);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data);
// The document of `record` went away: its running calls are cancelled, then the hook is told.
void end_document(AppImpl* impl, WindowRecord& record);
// Where the page may go, and the popups it may open (gtk_navigation.cpp).
GtkWindow* toplevel_of(WebKitWebView* view);
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data);
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user_data);
// Downloads and script dialogs (gtk_downloads_dialogs.cpp).
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data);
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer);

}  // namespace ksv::fw
