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
// GDK edge for a resize handle name ("n", "north", "Top", "se", "SouthEast", ...), or -1.
int resize_edge(std::string_view name);

}  // namespace ksv::fw
