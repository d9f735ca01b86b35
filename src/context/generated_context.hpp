#pragma once
// Everything the shell needs to open its window, compiled in and assembled once at start-up.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/asset_table.hpp"

namespace ksv::context {

struct Version {
  int major = 0, minor = 0, patch = 0;
  [[nodiscard]] std::string text() const;
};

// A window record; unset optionals leave the framework's behaviour in place.
struct WindowConfig {
  std::string label;
  std::string url;
  bool create = true;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true, visible = true;
  bool decorations = true, shadow = true, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  std::optional<std::string> theme;             // "light" | "dark"
  std::optional<std::string> background_color;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool general_autofill_enabled = true;
  std::optional<std::string> user_agent, additional_browser_args, proxy_url, data_directory;
};

struct AppConfig {
  std::string product_name;
  Version version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_server_url;
  std::string front_end_dist;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;
  bool inject_shell_api = true;
  // Build settings the page reads as its globals FRONTEND_BASE and WP_BASE.
  std::string frontend_base;
  std::string wp_base;
  // Test builds only: further sources the app's documents may connect to (loopback fixtures).
  std::vector<std::string> extra_connect_sources;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct GeneratedContext {
  AppConfig config;
  std::unique_ptr<assets::AssetTable> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  std::vector<std::string> shell_api_scripts;
  // The shell's end of the command channel, run in a script world of its own.
  std::string shell_channel_script;
};

GeneratedContext build_generated_context(assets::AssetTableData table);
void run_context_builder(std::optional<GeneratedContext>& out, assets::AssetTableData table);

// What the app's documents may connect to besides their own origin: the origins of the public site
// and the account service, the exchange's REST and stream services and the model gateway the page
// calls, then the extra sources. A base address that is not a plain http(s) origin adds nothing.
std::vector<std::string> document_connect_sources(const AppConfig& config);

// The first record labelled exactly "main", or null.
const WindowConfig* find_window(const AppConfig& config, std::string_view label);

// Decodes an icon file's best entry (BMP-based ICO entries of 4, 8, 24 or 32 bits) to RGBA.
std::optional<RgbaImage> decode_ico(std::span<const std::uint8_t> bytes, int wanted_size);

}  // namespace ksv::context
