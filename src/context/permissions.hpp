#pragma once
// What a page may ask of the shell: the grants of window "main" kept as data, and the one
// check every page call goes through. Plain C++, no platform types.
#include <span>
#include <string>
#include <string_view>

namespace ksv::context {

// "Local": the calling document must be served from the app's own origin.
enum class ExecutionContext { Local };

struct Grant {
  std::string_view group;       // "application", "events", ..., "window actions"
  std::string_view command_id;  // the identifier the page calls, e.g. "window:close"
  ExecutionContext context;
  std::string_view window;      // label pattern; matches exactly that label
};

// The framework's nine default sets plus the seven window actions, all for window "main".
std::span<const Grant> page_grants();

enum class WindowOperation {
  SetDecorations,
  StartDragging,
  StartResizeDragging,
  ToggleMaximize,
  Minimize,
  Close,
  SetTheme
};

struct WindowOperationCommand {
  WindowOperation operation;
  std::string_view command_id;
  std::string_view argument;  // the one key of the arguments record, empty when it takes none
};

// The window operations this shell carries out; every other granted operation is "not found".
std::span<const WindowOperationCommand> implemented_window_operations();
const WindowOperationCommand* find_window_operation(std::string_view command_id);

// True for a URL of a document served from ksv://app.localhost.
bool is_local_document(std::string_view document_url);

enum class Access { Allowed, NotAllowedByAcl, NotFound };

// Only documents of the app's own origin in window "main" may call anything, the shell's own
// commands (market_get, market_body, market_body_release) included.
Access check_command(std::string_view window_label, std::string_view document_url, std::string_view command_id);

// The page's rejection text for a refused call; empty for Allowed.
std::string access_error(Access access, std::string_view command_id);

}  // namespace ksv::context
