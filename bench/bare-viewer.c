// A bare WebKitGTK 4.1 viewer for benchmarks: one GTK window of the given size with one web view
// in default settings, none of our shell's scripts, bridge, scheme or environment. It loads the
// URL, runs the script file once the load has finished as the body of an async function in the
// page, prints one JSON line {"ok": bool, "value": <result or error text>} and quits.
//
//   bare-viewer URL SCRIPT-FILE WIDTHxHEIGHT [never|always]
//   (the last argument sets the hardware acceleration policy; WebKit's default without it)
//
// Built by bench/bare-viewer.mjs with the system compiler and pkg-config.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static char* script_text = NULL;
static gboolean ran = FALSE;

static void print_line(gboolean ok, const char* json_or_text) {
  if (ok) {
    printf("{\"ok\":true,\"value\":%s}\n", json_or_text != NULL ? json_or_text : "null");
  } else {
    GString* s = g_string_new("{\"ok\":false,\"value\":\"");
    for (const char* p = json_or_text != NULL ? json_or_text : ""; *p != '\0'; ++p) {
      if (*p == '"' || *p == '\\') g_string_append_c(s, '\\');
      if ((unsigned char)*p < 0x20) g_string_append_printf(s, "\\u%04x", *p);
      else g_string_append_c(s, *p);
    }
    g_string_append(s, "\"}");
    printf("%s\n", s->str);
    g_string_free(s, TRUE);
  }
  fflush(stdout);
}

static void on_result(GObject* source, GAsyncResult* result, gpointer user_data) {
  (void)user_data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == NULL) {
    print_line(FALSE, error != NULL ? error->message : "no value");
    g_clear_error(&error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    print_line(TRUE, json);
    g_free(json);
    g_object_unref(value);
  }
  gtk_main_quit();
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  (void)user_data;
  if (event != WEBKIT_LOAD_FINISHED || ran) return;
  ran = TRUE;
  webkit_web_view_call_async_javascript_function(view, script_text, -1, NULL, NULL, NULL, NULL, on_result, NULL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s URL SCRIPT-FILE WIDTHxHEIGHT [never|always]\n", argv[0]);
    return 2;
  }
  if (!g_file_get_contents(argv[2], &script_text, NULL, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  int width = 1600, height = 1000;
  if (sscanf(argv[3], "%dx%d", &width, &height) != 2) return 2;
  gtk_init(&argc, &argv);
  WebKitSettings* settings = webkit_settings_new();
  if (argc > 4 && strcmp(argv[4], "never") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (argc > 4 && strcmp(argv[4], "always") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
