#pragma once
// Our own small web-view application layer: a window from a configuration record, init
// scripts, script evaluation, a page-load hook, a command bridge with JSON in and out, the
// asset protocol and the event loop. The back end is WebKitGTK; its types stay in src/framework.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/generated_context.hpp"

namespace ksv::fw {

enum class PageLoadKind { Started, Finished };

class App;

// A handle on the one web view; valid while its window lives.
class WebView {
 public:
  void evaluate_script(std::string_view source);
  [[nodiscard]] std::string uri() const;
  [[nodiscard]] std::string window_label() const;
  // Test use: runs `body` as an async function in the page and hands back its JSON result.
  void call_async(std::string_view body, std::function<void(bool ok, std::string json)> done);
  // Test use: writes what the view shows now as a PNG file, then calls `done` with success.
  void snapshot_png(std::string path, std::function<void(bool ok)> done);

 private:
  friend struct WebViewAccess;
  explicit WebView(void* impl) : impl_(impl) {}
  void* impl_;
};

struct CommandCall {
  std::string command;
  std::string args_json;
  // The calling view's current document, as the framework names it: what the command keeps for
  // the page it may give up when DocumentGoneHook names that document.
  std::string document;
};
// One member of a record result: a number or a string.
struct ReplyField {
  std::string name;
  std::variant<double, std::string> value;
};
struct CommandReply {
  CommandReply() = default;
  CommandReply(bool succeeded, std::string text) : ok(succeeded), value(std::move(text)) {}

  bool ok = false;
  std::string value;  // ok: JSON text (unless `record` is set); otherwise the plain error string
  // ok: the result as a flat object with these members in this order, built on the main thread
  // without a JSON text to parse, so a long string costs one copy there.
  std::optional<std::vector<ReplyField>> record;
  std::shared_ptr<const void> hold;  // kept until the reply has gone to the page
  // Runs when the reply never reaches the page: on the main thread when its call was cancelled,
  // on the answering thread when the app has gone.
  std::function<void()> on_dropped;
};
// Answers one call; may be called on any thread, once.
using ReplySink = std::function<void(CommandReply)>;
// Ends a call the page gave up on; run on the main thread, at most once, never after the answer.
using CancelCommand = std::function<void()>;
// Called on the main thread for every app command the page may call; must not block. It answers
// through the sink, at once or later, and returns how to cancel the call (or an empty function).
using CommandDispatcher = std::function<CancelCommand(const CommandCall&, ReplySink)>;
// The status the program ends with when it cannot start.
inline constexpr int kFailureStatus = 101;

// Called once on the main thread when the event loop is ready; an error text stops the program.
using SetupHook = std::function<std::optional<std::string>(App&)>;
using PageLoadHook = std::function<void(WebView&, PageLoadKind)>;
// Called on the main thread when a view's document is replaced (reload, navigation) or its view
// goes: the calls still running for it have been cancelled, and what was kept for it can go.
using DocumentGoneHook = std::function<void(const std::string& document)>;

class WindowBuilder {
 public:
  WindowBuilder(App& app, context::WindowConfig config);
  // Runs at the start of every document of the app's origin, frames included (the shell's scripts
  // are written for that), before the page's own scripts and in the order added.
  WindowBuilder& initialization_script(std::string source);
  // Returns an error text when the window or its web view cannot be made.
  std::optional<std::string> build();

 private:
  App& app_;
  context::WindowConfig config_;
  std::vector<std::string> scripts_;
};

struct AppImpl;

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  [[nodiscard]] const context::GeneratedContext& context() const;
  // Runs the event loop until the last window closes or `stop`; 0, or the status given to `stop`
  // (kFailureStatus when the setup step failed, after writing why on standard error).
  [[nodiscard]] int run();
  // For tests and automation only: stop the loop from the main thread.
  void quit();
  // Ends the event loop from the main thread; `run` then returns `status`.
  void stop(int status);
  // For tests: whether window `label` currently asks for the dark theme.
  [[nodiscard]] std::optional<bool> prefers_dark_theme(std::string_view label) const;
  // For tests: the colour ("#rrggbb") window `label`'s view shows where the page has not painted.
  [[nodiscard]] std::optional<std::string> view_background(std::string_view label) const;

 private:
  friend class Builder;
  friend class WindowBuilder;
  explicit App(std::unique_ptr<AppImpl> impl);
  std::unique_ptr<AppImpl> impl_;
};

struct TrustedCertificate {
  std::string host;
  std::string pem;
};

struct BuildOptions {
  bool automation = false;  // test-only: let WebKitWebDriver drive the window
  // Test-only: fixture servers' certificates accepted for their host; the shipped program keeps
  // the default TLS policy.
  std::vector<TrustedCertificate> trusted_test_certificates;
  // Test-only: addresses of the app's origin the main view may show besides the terminal page (a
  // light document for relay tests); the shipped program shows the terminal page alone.
  std::vector<std::string> test_pages;
};

class Builder {
 public:
  Builder& invoke_handler(CommandDispatcher dispatcher);
  Builder& setup(SetupHook hook);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_document_gone(DocumentGoneHook hook);
  // Prepares the display and the web view environment; an error text when it cannot.
  std::variant<std::unique_ptr<App>, std::string> build(context::GeneratedContext ctx,
                                                        BuildOptions options = {});

 private:
  CommandDispatcher dispatcher_;
  SetupHook setup_;
  PageLoadHook page_load_;
  DocumentGoneHook document_gone_;
};

// The per-user folder the web view keeps the page's storage in, or empty to use its default.
std::string storage_folder(std::string_view identifier);

}  // namespace ksv::fw
