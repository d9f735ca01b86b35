/*
 * Carries out the window commands the page sends by name, and keeps the window's light or dark
 * look in step with the page. run_window_operation parses the JSON arguments, runs the matching
 * GTK call and answers with a CommandReply. set_theme also repaints the background. When
 * remember_theme_in gave the window a file, set_theme stores the theme there, so remembered_theme
 * can read it at the next start. Per-window state (the CSS provider and the theme file name) lives
 * as GObject data on the window itself.
 */
#include "framework/window_ops.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace ksv::fw {
namespace {

// These are the names is_window_operation accepts. Each has a branch in run_window_operation, so a
// name added here without one answers "not found".
constexpr std::array<std::string_view, 7> kOperations{
    "window:set_decorations", "window:start_dragging", "window:start_resize_dragging",
    "window:toggle_maximize", "window:minimize",       "window:close",
    "window:set_theme"};

struct Pointer {
  int button = 1;
  int x = 0, y = 0;
  // With no event at hand, the drag uses the primary button and GDK_CURRENT_TIME.
  guint32 time = GDK_CURRENT_TIME;
};

// Drags must start from the pointer's current position; the page's event is already gone.
Pointer current_pointer(GtkWindow* window) {
  Pointer p;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a display, seat or pointer, the position stays at 0,0.
  if (device != nullptr) gdk_device_get_position(device, nullptr, &p.x, &p.y);
  return p;
}

}  // namespace

bool is_window_operation(std::string_view command) {
  return std::find(kOperations.begin(), kOperations.end(), command) != kOperations.end();
}

int resize_edge(std::string_view raw) {
  // Dashes, underscores and blanks are dropped and the rest is lower-cased. "South-East" becomes
  // "southeast", which is found as GDK_WINDOW_EDGE_SOUTH_EAST; an empty or unknown name gives -1.
  std::string name;
  for (char c : raw) {
    if (c != '-' && c != '_' && c != ' ') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::array<std::pair<std::string_view, GdkWindowEdge>, 24> table{{
      {"n", GDK_WINDOW_EDGE_NORTH},       {"north", GDK_WINDOW_EDGE_NORTH},       {"top", GDK_WINDOW_EDGE_NORTH},
      {"s", GDK_WINDOW_EDGE_SOUTH},       {"south", GDK_WINDOW_EDGE_SOUTH},       {"bottom", GDK_WINDOW_EDGE_SOUTH},
      {"e", GDK_WINDOW_EDGE_EAST},        {"east", GDK_WINDOW_EDGE_EAST},         {"right", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},        {"west", GDK_WINDOW_EDGE_WEST},         {"left", GDK_WINDOW_EDGE_WEST},
      {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"northeast", GDK_WINDOW_EDGE_NORTH_EAST}, {"topright", GDK_WINDOW_EDGE_NORTH_EAST},
      {"nw", GDK_WINDOW_EDGE_NORTH_WEST}, {"northwest", GDK_WINDOW_EDGE_NORTH_WEST}, {"topleft", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"southeast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"bottomright", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}, {"southwest", GDK_WINDOW_EDGE_SOUTH_WEST}, {"bottomleft", GDK_WINDOW_EDGE_SOUTH_WEST},
  }};
  for (const auto& [key, edge] : table) {
    if (key == name) return static_cast<int>(edge);
  }
  return -1;
}

void apply_window_theme(GtkWindow* window, std::string_view theme) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  if (settings == nullptr) return;
  if (theme == "dark" || theme == "light") {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == "dark" ? TRUE : FALSE, nullptr);
  } else {
    // Resetting drops the preference this function set, so GTK's own value applies again.
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
}

namespace {
constexpr const char* kBackgroundCss = "ksv-background-css";
constexpr const char* kThemeFile = "ksv-theme-file";
}  // namespace

void paint_window_background(GtkWindow* window, std::string_view theme) {
  // The page's --bg of each theme.
  const bool light = theme == "light";
  // These are the same colours as the CSS below, for the web view behind the page: #020305 when
  // dark, white when light.
  const GdkRGBA rgba{light ? 1.0 : 0x02 / 255.0, light ? 1.0 : 0x03 / 255.0, light ? 1.0 : 0x05 / 255.0, 1.0};
  // The provider is made once per window and kept as object data; later calls only reload its CSS.
  // g_object_unref releases it when the data is replaced or the window is finalised.
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kBackgroundCss));
  if (provider == nullptr) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), kBackgroundCss, provider, g_object_unref);
  }
  gtk_css_provider_load_from_data(provider, light ? "window{background-color:#ffffff;}" : "window{background-color:#020305;}",
                                  -1, nullptr);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(child), &rgba);
}

std::string remembered_theme(const std::string& file) {
  std::string theme;
  if (!file.empty()) {
    std::ifstream in(file);
    // A missing or unreadable file leaves theme empty, so any first line but "light" yields
    // "dark".
    std::getline(in, theme);
  }
  return theme == "light" ? "light" : "dark";
}

void remember_theme_in(GtkWindow* window, const std::string& file) {
  // The window owns a copy of the name, freed with g_free when it is replaced or when the window
  // goes.
  g_object_set_data_full(G_OBJECT(window), kThemeFile, g_strdup(file.c_str()), g_free);
}

namespace {
// Written only when it changes: the page reports its theme after every load.
void keep_theme(GtkWindow* window, std::string_view theme) {
  const auto* file = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kThemeFile));
  if (file == nullptr || *file == '\0' || (theme != "light" && theme != "dark")) return;
  if (remembered_theme(file) == theme) return;
  // The theme is written to a sibling file and renamed over the target, so a reader sees either
  // the old line or the new, never half a write. On a failed rename the temporary file is removed.
  const std::string tmp = std::string(file) + ".tmp";
  std::error_code ignored;
  // A failure here is ignored; the open below then fails and nothing is written.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << theme << '\n';
    if (!out) return;
  }
  if (std::rename(tmp.c_str(), file) != 0) std::remove(tmp.c_str());
}
}  // namespace

CommandReply run_window_operation(GtkWindow* window, std::string_view command, const std::string& args_json) {
  // Missing, malformed or non-object arguments become an empty object. Argument-free commands
  // still run, and the others answer with their invalid-args error.
  nlohmann::json args = nlohmann::json::object();
  try {
    args = nlohmann::json::parse(args_json);
  } catch (const nlohmann::json::exception&) {
  }
  if (!args.is_object()) args = nlohmann::json::object();
  // Success answers the JSON null.
  const CommandReply done{true, "null"};

  if (command == "window:set_decorations") {
    const auto it = args.find("decorations");
    if (it == args.end() || !it->is_boolean()) return {false, "invalid args `decorations` for command `set_decorations`"};
    gtk_window_set_decorated(window, it->get<bool>());
    return done;
  }
  if (command == "window:start_dragging") {
    const Pointer p = current_pointer(window);
    gtk_window_begin_move_drag(window, p.button, p.x, p.y, p.time);
    return done;
  }
  if (command == "window:start_resize_dragging") {
    const auto it = args.find("edge");
    const int edge = it != args.end() && it->is_string() ? resize_edge(it->get<std::string>()) : -1;
    if (edge < 0) return {false, "invalid args `edge` for command `start_resize_dragging`"};
    const Pointer p = current_pointer(window);
    gtk_window_begin_resize_drag(window, static_cast<GdkWindowEdge>(edge), p.button, p.x, p.y, p.time);
    return done;
  }
  if (command == "window:toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    return done;
  }
  if (command == "window:minimize") {
    gtk_window_iconify(window);
    return done;
  }
  if (command == "window:close") {
    gtk_window_close(window);
    return done;
  }
  if (command == "window:set_theme") {
    const auto it = args.find("theme");
    // A missing or non-string theme becomes the empty string. The preference then goes back to the
    // system, while the background and the kept file stay as they were.
    const std::string theme = it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    apply_window_theme(window, theme);
    if (theme == "light" || theme == "dark") {
      paint_window_background(window, theme);
      keep_theme(window, theme);
    }
    return done;
  }
  return {false, "Command " + std::string(command) + " not found"};
}

}  // namespace ksv::fw
