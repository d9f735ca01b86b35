/*
 * Decides which page calls the shell runs, from two fixed tables in this file: the grants of
 * window "main", and the granted window operations the shell carries out. check_command is the one
 * gate. It first requires window "main" and a document of the app's origin, then lets the shell's
 * own commands through, then sorts every other identifier by the tables into Allowed,
 * NotAllowedByAcl or NotFound. access_error turns a refusal into the page's rejection text. Both
 * tables are constexpr arrays, so the spans and pointers handed out stay valid for the whole run.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <array>

#include "context/asset_server.hpp"

namespace ksv::context {
namespace {

// Both the grants and check_command's first test use this label, so a window with any other label
// can call nothing at all.
constexpr std::string_view kMainWindow = "main";
// The shell's own commands: the market relay and the reading of its long bodies.
constexpr std::array<std::string_view, 3> kShellCommands = {"market_get", "market_body", "market_body_release"};

// Every grant is built here, so each one is Local and for "main" alone.
constexpr Grant grant(std::string_view group, std::string_view command_id) {
  return Grant{group, command_id, ExecutionContext::Local, kMainWindow};
}

// Only identifiers listed here can reach Allowed through the grant path. A listed identifier that
// kWindowOperations lacks is answered NotFound rather than refused.
constexpr std::array kGrants = {
    grant("application", "app:name"),
    grant("application", "app:version"),
    grant("application", "app:identifier"),
    grant("application", "app:bundle_type"),
    grant("application", "app:framework_version"),
    grant("application", "app:register_listener"),
    grant("application", "app:remove_listener"),
    grant("application", "app:supports_multiple_windows"),

    grant("events", "event:emit"),
    grant("events", "event:emit_to"),
    grant("events", "event:listen"),
    grant("events", "event:unlisten"),

    grant("images", "image:new"),
    grant("images", "image:from_bytes"),
    grant("images", "image:from_path"),
    grant("images", "image:rgba"),
    grant("images", "image:size"),

    grant("menus", "menu:new"),
    grant("menus", "menu:create_default"),
    grant("menus", "menu:get"),
    grant("menus", "menu:append"),
    grant("menus", "menu:prepend"),
    grant("menus", "menu:insert"),
    grant("menus", "menu:remove"),
    grant("menus", "menu:remove_at"),
    grant("menus", "menu:items"),
    grant("menus", "menu:popup"),
    grant("menus", "menu:set_as_app_menu"),
    grant("menus", "menu:set_as_window_menu"),
    grant("menus", "menu:set_as_help_menu_role"),
    grant("menus", "menu:set_as_windows_menu_role"),
    grant("menus", "menu:set_text"),
    grant("menus", "menu:set_accelerator"),
    grant("menus", "menu:set_icon"),
    grant("menus", "menu:set_enabled"),
    grant("menus", "menu:set_checked"),
    grant("menus", "menu:text"),
    grant("menus", "menu:is_checked"),
    grant("menus", "menu:is_enabled"),

    grant("paths", "path:resolve_directory"),
    grant("paths", "path:resolve"),
    grant("paths", "path:normalize"),
    grant("paths", "path:join"),
    grant("paths", "path:dirname"),
    grant("paths", "path:basename"),
    grant("paths", "path:extname"),
    grant("paths", "path:is_absolute"),

    grant("resources", "resources:close"),

    grant("tray", "tray:new"),
    grant("tray", "tray:get_by_id"),
    grant("tray", "tray:remove_by_id"),
    grant("tray", "tray:set_icon"),
    grant("tray", "tray:set_icon_as_template"),
    grant("tray", "tray:set_icon_with_as_template"),
    grant("tray", "tray:set_menu"),
    grant("tray", "tray:set_show_menu_on_left_click"),
    grant("tray", "tray:set_temp_dir_path"),
    grant("tray", "tray:set_title"),
    grant("tray", "tray:set_tooltip"),
    grant("tray", "tray:set_visible"),

    grant("web views", "webview:get_all_webviews"),
    grant("web views", "webview:webview_position"),
    grant("web views", "webview:webview_size"),
    grant("web views", "webview:toggle_devtools"),

    grant("window queries", "window:get_all_windows"),
    grant("window queries", "window:scale_factor"),
    grant("window queries", "window:inner_position"),
    grant("window queries", "window:outer_position"),
    grant("window queries", "window:inner_size"),
    grant("window queries", "window:outer_size"),
    grant("window queries", "window:is_fullscreen"),
    grant("window queries", "window:is_minimized"),
    grant("window queries", "window:is_maximized"),
    grant("window queries", "window:is_focused"),
    grant("window queries", "window:is_decorated"),
    grant("window queries", "window:is_resizable"),
    grant("window queries", "window:is_maximizable"),
    grant("window queries", "window:is_minimizable"),
    grant("window queries", "window:is_closable"),
    grant("window queries", "window:is_visible"),
    grant("window queries", "window:is_enabled"),
    grant("window queries", "window:is_always_on_top"),
    grant("window queries", "window:title"),
    grant("window queries", "window:current_monitor"),
    grant("window queries", "window:primary_monitor"),
    grant("window queries", "window:available_monitors"),
    grant("window queries", "window:monitor_from_point"),
    grant("window queries", "window:cursor_position"),
    grant("window queries", "window:theme"),
    grant("window queries", "window:activity_name"),
    grant("window queries", "window:scene_identifier"),
    grant("window queries", "window:internal_toggle_maximize"),

    grant("window actions", "window:close"),
    grant("window actions", "window:minimize"),
    grant("window actions", "window:toggle_maximize"),
    grant("window actions", "window:start_dragging"),
    grant("window actions", "window:start_resize_dragging"),
    grant("window actions", "window:set_decorations"),
    grant("window actions", "window:set_theme"),
};
// Pins the table's length: adding or removing a grant fails the build until this number changes
// with it.
static_assert(kGrants.size() == 99);

// Each command here also appears among the "window actions" grants. check_command consults this
// table only for granted identifiers, so an entry here without a grant would never be allowed.
constexpr std::array kWindowOperations = {
    WindowOperationCommand{WindowOperation::SetDecorations, "window:set_decorations", "decorations"},
    WindowOperationCommand{WindowOperation::StartDragging, "window:start_dragging", ""},
    WindowOperationCommand{WindowOperation::StartResizeDragging, "window:start_resize_dragging", "edge"},
    WindowOperationCommand{WindowOperation::ToggleMaximize, "window:toggle_maximize", ""},
    WindowOperationCommand{WindowOperation::Minimize, "window:minimize", ""},
    WindowOperationCommand{WindowOperation::Close, "window:close", ""},
    WindowOperationCommand{WindowOperation::SetTheme, "window:set_theme", "theme"},
};

// A linear scan in which the first entry with the identifier wins; the pointer is into static
// storage.
const Grant* find_grant(std::string_view command_id) {
  const auto it =
      std::find_if(kGrants.begin(), kGrants.end(), [&](const Grant& g) { return g.command_id == command_id; });
  return it == kGrants.end() ? nullptr : &*it;
}

// With every grant built by grant(), this holds for any call that passed check_command's first
// test. It would only refuse once a grant names another window or context.
bool grant_applies(const Grant& g, std::string_view window_label, std::string_view document_url) {
  return g.window == window_label && g.context == ExecutionContext::Local && is_local_document(document_url);
}

// Framework operations are named "<group>:<operation>"; the shell's own commands never hold a colon.
bool is_framework_operation(std::string_view command_id) { return command_id.find(':') != std::string_view::npos; }

}  // namespace

std::span<const Grant> page_grants() { return kGrants; }

std::span<const WindowOperationCommand> implemented_window_operations() { return kWindowOperations; }

const WindowOperationCommand* find_window_operation(std::string_view command_id) {
  const auto it = std::find_if(kWindowOperations.begin(), kWindowOperations.end(),
                               [&](const WindowOperationCommand& op) { return op.command_id == command_id; });
  return it == kWindowOperations.end() ? nullptr : &*it;
}

// The test is a case-sensitive byte prefix on the URL exactly as given, with no normalisation.
bool is_local_document(std::string_view document_url) {
  const std::string_view origin = assets::kAssetOrigin;
  if (document_url.substr(0, origin.size()) != origin) return false;
  // The origin must end where the host ends: no port, no longer host, no user part.
  const std::string_view rest = document_url.substr(origin.size());
  // For an origin O, "O", "O/index.html", "O?x" and "O#top" pass. "O:8080/", "O.example/" and
  // "O@host/" fail on their first byte after the prefix.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Access check_command(std::string_view window_label, std::string_view document_url, std::string_view command_id) {
  // Checked before anything else, so even the shell's own commands are refused from another window
  // or another origin.
  if (window_label != kMainWindow || !is_local_document(document_url)) return Access::NotAllowedByAcl;
  if (std::find(kShellCommands.begin(), kShellCommands.end(), command_id) != kShellCommands.end()) {
    return Access::Allowed;
  }

  // For example, "window:close" is granted and implemented, so it is Allowed; "app:name" is
  // granted but not implemented, so it is NotFound.
  if (const Grant* g = find_grant(command_id)) {
    if (!grant_applies(*g, window_label, document_url)) return Access::NotAllowedByAcl;
    return find_window_operation(command_id) != nullptr ? Access::Allowed : Access::NotFound;
  }
  // For ungranted identifiers, "fs:read_file" holds a colon and is refused as NotAllowedByAcl,
  // while "market_post" holds none and is NotFound.
  return is_framework_operation(command_id) ? Access::NotAllowedByAcl : Access::NotFound;
}

std::string access_error(Access access, std::string_view command_id) {
  switch (access) {
    case Access::Allowed:
      return {};
    case Access::NotAllowedByAcl:
      return "Command " + std::string(command_id) + " not allowed by ACL";
    case Access::NotFound:
      return "Command " + std::string(command_id) + " not found";
  }
  // Reached only for a value outside the three enumerators; it yields empty text, as Allowed does.
  return {};
}

}  // namespace ksv::context
