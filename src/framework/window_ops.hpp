#pragma once
// The current-window operations the shell's page scripts call. Internal to the GTK back end.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "framework/framework.hpp"

namespace ksv::fw {

bool is_window_operation(std::string_view command);
// Runs on the main thread; answers null on success or a plain error text.
CommandReply run_window_operation(GtkWindow* window, std::string_view command, const std::string& args_json);
// "light" or "dark"; anything else follows the system again.
void apply_window_theme(GtkWindow* window, std::string_view theme);
// Paints the window and its web view in the page's background of `theme` ("light", else the
// dark default), so no frame before the page's own first paint shows GTK's light grey.
void paint_window_background(GtkWindow* window, std::string_view theme);
// The theme the page last chose, kept in `file` for the next start's first frame; "dark" when
// none was kept.
std::string remembered_theme(const std::string& file);
// Where `window` keeps its theme between runs (empty: it does not keep it).
void remember_theme_in(GtkWindow* window, const std::string& file);
// GDK edge for a resize handle name ("n", "north", "Top", "se", "SouthEast", ...), or -1.
int resize_edge(std::string_view name);

}  // namespace ksv::fw
