// Test harness: the real shell (same context, asset table, scripts and bridge) that runs one
// script file per finished page load as an async function in the page and prints one JSON
// line per load: {"load": n, "ok": bool, "value": <result or error text>, "prefersDark": bool|null}.
// After the last script it closes the program. The market relay can be pointed at a fixture
// with KSV_TEST_MARKET_BASE and KSV_TEST_MARKET_CA (a PEM file); with KSV_TEST_SCREENSHOT_DIR
// set, the view is saved as load-<n>.png after each script. KSV_TEST_FRONTEND_BASE and
// KSV_TEST_WP_BASE replace the page's outside addresses (its documents may also connect to
// loopback names, where the fixtures listen); with KSV_TEST_NO_COMMAND_THREADS=1
// the relay's thread cannot be started; KSV_TEST_RELAY_MAX_TRANSFERS caps its transfers at once,
// KSV_TEST_RELAY_MAX_REPLY_BYTES the reply bytes it holds at once, KSV_TEST_RELAY_PIECE_BYTES sets
// the piece size of long bodies KSV_TEST_RELAY_BODY_LIFETIME_MS how long one may lie unread
// and KSV_TEST_RELAY_DEADLINE_MS each call's time. KSV_TEST_DIALOG_ANSWERS ("ok,cancel,text:abc", one per
// dialog) answers the script dialogs the shell shows and prints {"dialog": {...}} for each.
// KSV_TEST_INIT_SCRIPT (a file) runs at the start of every document after the shell's scripts;
// KSV_TEST_PAGE_URL replaces the window's page ("index.html?perf=1"); KSV_TEST_WINDOW_SIZE
// ("1280x800") its size, without the minimum. KSV_TEST_ACCOUNT_CERT (a PEM file) is trusted for the account host.
// With KSV_TEST_CLIPBOARD_DIR set, the clipboard's offered types go into each line as
// "clipboard": {"targets": [...], "pngBytes": n} and its image/png data into clipboard-<n>.png.
// With KSV_TEST_HOST_OPS=1 the page can ask the harness for what a script cannot do itself: it
// pushes {id, op: "resize", width, height} or {id, op: "shot", name} onto window.__ksvHostOps and
// gets window.__ksvHostOpDone(id, ok) back once the window has the new size or the view is saved
// as <KSV_TEST_SCREENSHOT_DIR>/<name>.png. Real input goes through the X server, as a person's does,
// so the toolkit, the engine and any pointer grab (a menu's) see it the same way:
// {op: "pointer", x, y, button} moves the pointer to the view point (x, y) and, with a button
// (1 left, 3 right), presses and releases it there; {op: "keys", keys: ["f", "Escape"]} presses and
// releases each key (X key names). {op: "menus"} answers with the value {requests, shown}: how many
// right-click menus the engine has asked for so far (shown or not) and the item labels of each
// menu on screen. {op: "tooltips"} answers with the toolkit tooltips on screen, each {x, y, width,
// height} in view points. {op: "log", text} prints the text on standard error.
// window.__ksvHostOpDone(id, ok, value) has the value when there is one.
// With KSV_TEST_KEEP_OPEN=1 the window stays until the user closes it (scripts may be none).
// With KSV_TEST_MAIN_LOOP_PROBE=1 a 2 ms timer runs on the GTK main loop and each line carries
// "mainLoop": {"longestGapMs": n, "peakRssKiB": n} (the longest time between two of its ticks
// while the line's script ran, and this process's peak resident memory).
// With KSV_TEST_DRAW_LOG (a file) every draw of the web view writes a line there: its time (ms since
// the epoch), the number of the clip's rectangles, their pixels, and each rectangle as x,y,width,height.
// With KSV_TEST_FRAME_LOG (a file) the screen's colours at five points of the window after each of
// its draws in the first 15 s go there, one line a frame: the time (ms since the epoch) and r,g,b.
// Each line also carries "startBackground", the view's colour ("#rrggbb") when the first load started.
// The shipped program reads none of these.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sstream>

#include "lib/shell.hpp"

namespace {

// The first widget at or under `widget` that `is` accepts, depth first.
GtkWidget* find_widget(GtkWidget* widget, bool (*is)(GtkWidget*)) {
  if (is(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = find_widget(GTK_WIDGET(c->data), is);
  g_list_free(children);
  return found;
}
GtkWidget* find_entry(GtkWidget* widget) {
  return find_widget(widget, [](GtkWidget* w) { return GTK_IS_ENTRY(w) != 0; });
}

// Answers each script dialog the shell shows, in turn, as a user would.
void answer_dialogs(const std::string& spec) {
  static std::vector<std::string> answers;
  std::istringstream in(spec);
  for (std::string a; std::getline(in, a, ',');) answers.push_back(a);
  g_timeout_add(50, [](gpointer) -> gboolean {
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t != nullptr; t = t->next) {
      GtkWindow* w = GTK_WINDOW(t->data);
      if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_visible(GTK_WIDGET(w)) || answers.empty()) continue;
      if (g_object_get_data(G_OBJECT(w), "ksv-answered") != nullptr) continue;
      g_object_set_data(G_OBJECT(w), "ksv-answered", w);
      const std::string answer = answers.front();
      answers.erase(answers.begin());
      gchar* text = nullptr;
      g_object_get(w, "text", &text, nullptr);
      GtkWindow* parent = gtk_window_get_transient_for(w);
      GtkWidget* entry = find_entry(GTK_WIDGET(w));
      nlohmann::json line;
      line["dialog"] = {{"text", text != nullptr ? text : ""},
                        {"parent", parent != nullptr ? gtk_window_get_title(parent) : nullptr},
                        {"modal", gtk_window_get_modal(w) != FALSE},
                        {"prompt", entry != nullptr},
                        {"defaultText", entry != nullptr ? gtk_entry_get_text(GTK_ENTRY(entry)) : ""}};
      g_free(text);
      std::printf("%s\n", line.dump().c_str());
      std::fflush(stdout);
      if (answer.starts_with("text:") && entry != nullptr) gtk_entry_set_text(GTK_ENTRY(entry), answer.substr(5).c_str());
      gtk_dialog_response(GTK_DIALOG(w), answer == "cancel" ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

// Reads the GTK clipboard the page wrote to: the offered targets, then the image/png data.
struct ClipboardRead {
  std::string path;
  nlohmann::json targets = nlohmann::json::array();
  std::function<void(nlohmann::json)> done;
};

void read_clipboard(std::string path, std::function<void(nlohmann::json)> done) {
  auto* read = new ClipboardRead{std::move(path), nlohmann::json::array(), std::move(done)};
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, [](GtkClipboard* cb, GdkAtom* atoms, gint count, gpointer data) {
    auto* r = static_cast<ClipboardRead*>(data);
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      r->targets.push_back(name);
      g_free(name);
    }
    gtk_clipboard_request_contents(cb, gdk_atom_intern_static_string("image/png"),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer inner) {
          auto* r2 = static_cast<ClipboardRead*>(inner);
          gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
          if (length > 0) {
            std::ofstream out(r2->path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)), length);
          }
          nlohmann::json info{{"targets", r2->targets}, {"pngBytes", length > 0 ? length : 0}};
          auto finish = std::move(r2->done);
          delete r2;
          finish(std::move(info));
        }, r);
  }, read);
}

GtkWindow* main_window() {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr && found == nullptr; t = t->next) {
    GtkWindow* w = GTK_WINDOW(t->data);
    if (!GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) &&
        gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL)
      found = w;
  }
  g_list_free(tops);
  return found;
}

void host_op_done(ksv::fw::WebView view, long long id, bool ok, const nlohmann::json& value = nullptr) {
  view.evaluate_script("window.__ksvHostOpDone && window.__ksvHostOpDone(" + std::to_string(id) + ", " +
                       (ok ? "true" : "false") + ", " + value.dump() + ");");
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// The screen point of the view point (x, y) of the main window.
bool view_to_screen(int x, int y, int* sx, int* sy) {
  GtkWindow* w = main_window();
  GtkWidget* view = w != nullptr ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  GdkWindow* gdk = w != nullptr ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  int wx = 0, wy = 0, ox = 0, oy = 0;
  if (view == nullptr || gdk == nullptr || !gtk_widget_translate_coordinates(view, GTK_WIDGET(w), x, y, &wx, &wy)) return false;
  gdk_window_get_origin(gdk, &ox, &oy);
  *sx = ox + wx;
  *sy = oy + wy;
  return true;
}

bool fake_pointer(const nlohmann::json& req) {
  Display* d = x_display();
  int sx = 0, sy = 0;
  if (d == nullptr || !view_to_screen(req.value("x", 0), req.value("y", 0), &sx, &sy)) return false;
  XTestFakeMotionEvent(d, -1, sx, sy, CurrentTime);
  const unsigned button = req.value("button", 0u);
  if (button != 0) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  XFlush(d);
  return true;
}

bool fake_keys(const nlohmann::json& req) {
  Display* d = x_display();
  const auto keys = req.value("keys", nlohmann::json::array());
  if (d == nullptr || !keys.is_array()) return false;
  // A key is a keysym name, or names joined by "+" held down in turn and let go in reverse
  // ("Control_L+Shift_L+z").
  for (const auto& key : keys) {
    if (!key.is_string()) return false;
    std::vector<KeyCode> chord;
    std::string names = key.get<std::string>();
    for (std::size_t from = 0;;) {
      const std::size_t plus = names.find('+', from + 1);
      const std::string name = names.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
      const KeySym sym = XStringToKeysym(name.c_str());
      const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(d, sym) : 0;
      if (code == 0) return false;
      chord.push_back(code);
      if (plus == std::string::npos) break;
      from = plus + 1;
    }
    for (KeyCode code : chord) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  }
  XFlush(d);
  return true;
}

nlohmann::json tooltips_on_screen() {
  nlohmann::json shown = nlohmann::json::array();
  int vx = 0, vy = 0;
  if (!view_to_screen(0, 0, &vx, &vy)) return shown;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWidget* w = GTK_WIDGET(t->data);
    GdkWindow* gdk = gtk_widget_get_window(w);
    if (!gtk_widget_get_mapped(w) || gdk == nullptr ||
        gtk_window_get_type_hint(GTK_WINDOW(w)) != GDK_WINDOW_TYPE_HINT_TOOLTIP) {
      continue;
    }
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    shown.push_back({{"x", x - vx}, {"y", y - vy}, {"width", gdk_window_get_width(gdk)}, {"height", gdk_window_get_height(gdk)}});
  }
  g_list_free(tops);
  return shown;
}

// Counted where the engine emits its menu request, before any handler can decline it.
unsigned menu_requests = 0;

void count_menu_requests() {
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  if (signal == 0) return;
  g_signal_add_emission_hook(signal, 0, [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
    ++menu_requests;
    return TRUE;
  }, nullptr, nullptr);
}

// Every draw of the main window's web view, as "<ms since the epoch> <rectangles> <pixels>" of its
// clip: without compositing that is the area the engine repainted and handed over.
void log_view_draws(const char* path) {
  static std::FILE* out = std::fopen(path, "w");
  GtkWindow* window = main_window();
  GtkWidget* view = window == nullptr ? nullptr
      : find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w) != 0; });
  if (out == nullptr || view == nullptr) return;
  g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    double pixels = 0;
    int rects = 0;
    std::string boxes;
    if (list->status == CAIRO_STATUS_SUCCESS) {
      rects = list->num_rectangles;
      for (int i = 0; i < list->num_rectangles; ++i) {
        const cairo_rectangle_t& r = list->rectangles[i];
        pixels += r.width * r.height;
        boxes += " " + std::to_string(static_cast<int>(r.x)) + "," + std::to_string(static_cast<int>(r.y)) + ","
            + std::to_string(static_cast<int>(r.width)) + "," + std::to_string(static_cast<int>(r.height));
      }
    }
    cairo_rectangle_list_destroy(list);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(out, "%lld %d %.0f%s\n", static_cast<long long>(ms), rects, pixels, boxes.c_str());
    std::fflush(out);
    return FALSE;
  }), nullptr);
}

// What the screen shows of the main window after each of its draws in its first 15 s: one line
// "<ms since the epoch> r,g,b ..." at five points (the centre and 40 px in from each corner).
void log_window_frames(const char* path) {
  static std::FILE* out = std::fopen(path, "w");
  GtkWindow* window = main_window();
  if (out == nullptr || window == nullptr) return;
  static const auto started = std::chrono::steady_clock::now();
  static bool pending = false;
  g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) -> gboolean {
    if (pending || std::chrono::steady_clock::now() - started > std::chrono::seconds(15)) return FALSE;
    pending = true;
    // Read once the frame is on the screen, after the toolkit has flushed it.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer p) -> gboolean {
      pending = false;
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(p));
      if (gw == nullptr) return G_SOURCE_REMOVE;
      const int width = gdk_window_get_width(gw);
      const int height = gdk_window_get_height(gw);
      const int xs[] = {width / 2, 40, width - 40, 40, width - 40};
      const int ys[] = {height / 2, 40, 40, height - 40, height - 40};
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count();
      std::fprintf(out, "%lld", static_cast<long long>(ms));
      for (int i = 0; i < 5; ++i) {
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gw, xs[i], ys[i], 1, 1);
        if (pixel == nullptr) {
          std::fprintf(out, " -");
          continue;
        }
        const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
        std::fprintf(out, " %d,%d,%d", rgb[0], rgb[1], rgb[2]);
        g_object_unref(pixel);
      }
      std::fprintf(out, "\n");
      std::fflush(out);
      return G_SOURCE_REMOVE;
    }, w, nullptr);
    return FALSE;
  }), nullptr);
}

nlohmann::json menus_on_screen() {
  nlohmann::json shown = nlohmann::json::array();
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (!gtk_widget_get_visible(GTK_WIDGET(t->data)) || child == nullptr || !GTK_IS_MENU(child)) continue;
    nlohmann::json labels = nlohmann::json::array();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data) || GTK_IS_SEPARATOR_MENU_ITEM(i->data) || !gtk_widget_get_visible(GTK_WIDGET(i->data))) continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      labels.push_back(label != nullptr ? label : "");
    }
    g_list_free(items);
    shown.push_back(labels);
  }
  g_list_free(tops);
  return {{"requests", menu_requests}, {"shown", shown}};
}

// One request at a time: the next poll starts when the previous request has been answered.
void poll_host_ops(ksv::fw::WebView view) {
  view.call_async("const q = window.__ksvHostOps; return q && q.length ? q.shift() : null;",
                  [view](bool ok, std::string json) mutable {
    auto again = [view]() {
      auto* copy = new ksv::fw::WebView(view);
      g_timeout_add(40, [](gpointer p) -> gboolean {
        std::unique_ptr<ksv::fw::WebView> v(static_cast<ksv::fw::WebView*>(p));
        poll_host_ops(*v);
        return G_SOURCE_REMOVE;
      }, copy);
    };
    const auto req = ok ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    if (!req.is_object()) {
      again();
      return;
    }
    const long long id = req.value("id", 0LL);
    const std::string op = req.value("op", "");
    if (op == "resize") {
      GtkWindow* w = main_window();
      if (w != nullptr) gtk_window_resize(w, req.value("width", 1024), req.value("height", 640));
      host_op_done(view, id, w != nullptr);
      again();
    } else if (op == "shot") {
      const char* dir = std::getenv("KSV_TEST_SCREENSHOT_DIR");
      if (dir == nullptr) {
        host_op_done(view, id, false);
        again();
        return;
      }
      view.snapshot_png(std::string(dir) + "/" + req.value("name", "shot") + ".png", [view, id, again](bool done) {
        host_op_done(view, id, done);
        again();
      });
    } else if (op == "pointer") {
      host_op_done(view, id, fake_pointer(req));
      again();
    } else if (op == "keys") {
      host_op_done(view, id, fake_keys(req));
      again();
    } else if (op == "log") {
      std::fprintf(stderr, "%s\n", req.value("text", "").c_str());
      host_op_done(view, id, true);
      again();
    } else if (op == "menus") {
      host_op_done(view, id, true, menus_on_screen());
      again();
    } else if (op == "tooltips") {
      host_op_done(view, id, true, tooltips_on_screen());
      again();
    } else {
      host_op_done(view, id, false);
      again();
    }
  });
}

// Tests give the page its input as DOM events. The display's own pointer starts at the screen's
// centre, inside the window, and WebKit reports it to the page whenever the content under it
// changes (a grid's cells going, a drawer closing): a crosshair then jumps to where no test
// pointed. The pointer waits in the screen's far corner, off every window size the tests use.
void park_pointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkMonitor* monitor = gdk_display_get_monitor(display, 0);
  if (pointer == nullptr || monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), area.x + area.width - 1, area.y + area.height - 1);
  gdk_display_flush(display);
}

// The longest time the main loop went without running a 2 ms timer, since the last read.
struct MainLoopProbe {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  double longest_ms = 0;

  void start() {
    g_timeout_add(2, [](gpointer p) -> gboolean {
      auto* probe = static_cast<MainLoopProbe*>(p);
      const auto now = std::chrono::steady_clock::now();
      probe->longest_ms = std::max(probe->longest_ms, std::chrono::duration<double, std::milli>(now - probe->last).count());
      probe->last = now;
      return G_SOURCE_CONTINUE;
    }, this);
  }
  double take_longest_ms() {
    const double longest = longest_ms;
    longest_ms = 0;
    return longest;
  }
};

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    scripts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ksv::shell::RunOptions options;
  if (const char* base = std::getenv("KSV_TEST_MARKET_BASE")) {
    ksv::market::RelaySettings relay{base, {}};
    if (const char* ca = std::getenv("KSV_TEST_MARKET_CA")) {
      std::ifstream in(ca);
      relay.extra_ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    options.relay = relay;
  }
  // The account fixture's certificate, trusted for the host of KSV_TEST_WP_BASE.
  if (const char* cert = std::getenv("KSV_TEST_ACCOUNT_CERT")) {
    const char* base = std::getenv("KSV_TEST_WP_BASE");
    std::string host = base != nullptr ? base : "";
    if (const auto at = host.find("://"); at != std::string::npos) host = host.substr(at + 3);
    host = host.substr(0, host.find_first_of(":/"));
    std::ifstream in(cert);
    options.framework.trusted_test_certificates.push_back(
        {host, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  // A page other than the terminal (a light document for relay tests) must be one the view may show.
  if (const char* url = std::getenv("KSV_TEST_PAGE_URL")) {
    const std::string page(url);
    options.framework.test_pages.push_back(page.substr(0, page.find_first_of("?#")));
  }
  options.build_context = [](ksv::assets::AssetTableData table) {
    auto ctx = ksv::context::build_generated_context(table);
    if (const char* base = std::getenv("KSV_TEST_FRONTEND_BASE")) ctx.config.frontend_base = base;
    if (const char* base = std::getenv("KSV_TEST_WP_BASE")) ctx.config.wp_base = base;
    // The fixtures listen on loopback names (the page server of the browser tests allows the same).
    ctx.config.extra_connect_sources = {"http://127.0.0.1:*", "https://127.0.0.1:*", "ws://127.0.0.1:*",
                                        "wss://127.0.0.1:*", "http://localhost:*", "https://localhost:*",
                                        "ws://localhost:*", "wss://localhost:*", "http://*.localhost:*",
                                        "https://*.localhost:*"};
    if (const char* url = std::getenv("KSV_TEST_PAGE_URL")) {
      for (auto& w : ctx.config.windows) w.url = url;
    }
    if (const char* size = std::getenv("KSV_TEST_WINDOW_SIZE")) {
      unsigned width = 0, height = 0;
      if (std::sscanf(size, "%ux%u", &width, &height) == 2 && width > 0 && height > 0) {
        for (auto& w : ctx.config.windows) {
          w.width = width;
          w.height = height;
          w.min_width.reset();
          w.min_height.reset();
        }
      }
    }
    return ctx;
  };
  if (const char* fail = std::getenv("KSV_TEST_NO_COMMAND_THREADS"); fail != nullptr && std::string(fail) == "1") {
    options.relay_thread_starter = [](std::function<void()>) { return false; };
  }
  if (const char* cap = std::getenv("KSV_TEST_RELAY_MAX_TRANSFERS")) {
    options.relay_limits.max_transfers = static_cast<std::size_t>(std::max(1L, std::atol(cap)));
  }
  if (const char* bytes = std::getenv("KSV_TEST_RELAY_MAX_REPLY_BYTES")) {
    options.relay_limits.max_reply_bytes = static_cast<std::size_t>(std::max(1L, std::atol(bytes)));
  }
  if (const char* ms = std::getenv("KSV_TEST_RELAY_DEADLINE_MS")) {
    options.relay_limits.deadline = std::chrono::milliseconds(std::max(1L, std::atol(ms)));
  }
  if (const char* ms = std::getenv("KSV_TEST_RELAY_BODY_LIFETIME_MS")) {
    options.relay_limits.body_lifetime = std::chrono::milliseconds(std::max(1L, std::atol(ms)));
  }
  if (const char* bytes = std::getenv("KSV_TEST_RELAY_PIECE_BYTES")) {
    options.relay_limits.body_piece_bytes = static_cast<std::size_t>(std::max(1L, std::atol(bytes)));
  }
  if (const char* file = std::getenv("KSV_TEST_INIT_SCRIPT")) {
    std::ifstream in(file);
    options.extra_init_scripts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static const char* dialog_answers = std::getenv("KSV_TEST_DIALOG_ANSWERS");
  static const bool keep_open = [] {
    const char* on = std::getenv("KSV_TEST_KEEP_OPEN");
    return on != nullptr && std::string(on) == "1";
  }();
  static MainLoopProbe* probe = nullptr;
  if (const char* on = std::getenv("KSV_TEST_MAIN_LOOP_PROBE"); on != nullptr && std::string(on) == "1") {
    probe = new MainLoopProbe();
  }
  static ksv::fw::App* app = nullptr;
  static std::size_t next = 0;
  options.after_setup = [](ksv::fw::App& a) {
    app = &a;
    park_pointer();
    count_menu_requests();
    if (dialog_answers != nullptr) answer_dialogs(dialog_answers);
    if (probe != nullptr) probe->start();
    if (const char* path = std::getenv("KSV_TEST_FRAME_LOG")) log_window_frames(path);
  };
  options.extra_page_load = [&scripts](ksv::fw::WebView& view, ksv::fw::PageLoadKind kind) {
    // What the window shows before the page's first paint.
    static std::optional<std::string> start_background;
    if (kind == ksv::fw::PageLoadKind::Started && !start_background && app != nullptr) {
      start_background = app->view_background("main");
    }
    if (kind != ksv::fw::PageLoadKind::Finished) return;
    static const bool drawing_logged = [] {
      if (const char* path = std::getenv("KSV_TEST_DRAW_LOG")) log_view_draws(path);
      return true;
    }();
    (void)drawing_logged;
    if (next >= scripts.size()) {
      if (app != nullptr && !keep_open) app->quit();
      return;
    }
    static const bool host_ops = [] {
      const char* on = std::getenv("KSV_TEST_HOST_OPS");
      return on != nullptr && std::string(on) == "1";
    }();
    static bool polling = false;
    if (host_ops && !polling) {
      polling = true;
      poll_host_ops(view);
    }
    const std::size_t index = next++;
    const bool last = next == scripts.size();
    if (probe != nullptr) probe->take_longest_ms();  // each line covers its own script
    view.call_async(scripts[index], [index, last, view](bool ok, std::string json) mutable {
      nlohmann::json line;
      line["load"] = index;
      line["ok"] = ok;
      line["value"] = ok ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json(json);
      const auto dark = app != nullptr ? app->prefers_dark_theme("main") : std::nullopt;
      line["prefersDark"] = dark ? nlohmann::json(*dark) : nlohmann::json();
      line["startBackground"] = start_background ? nlohmann::json(*start_background) : nlohmann::json();
      if (probe != nullptr) line["mainLoop"] = {{"longestGapMs", probe->take_longest_ms()}, {"peakRssKiB", peak_rss_kib()}};
      auto print = [last](const nlohmann::json& out) {
        std::printf("%s\n", out.dump().c_str());
        std::fflush(stdout);
        if (last && app != nullptr && !keep_open) app->quit();
      };
      auto finish = [line, index, print]() {
        if (const char* dir = std::getenv("KSV_TEST_CLIPBOARD_DIR")) {
          read_clipboard(std::string(dir) + "/clipboard-" + std::to_string(index) + ".png",
                         [line, print](nlohmann::json info) mutable {
                           line["clipboard"] = std::move(info);
                           print(line);
                         });
        } else {
          print(line);
        }
      };
      if (const char* dir = std::getenv("KSV_TEST_SCREENSHOT_DIR")) {
        view.snapshot_png(std::string(dir) + "/load-" + std::to_string(index) + ".png", [finish](bool) { finish(); });
      } else {
        finish();
      }
    });
  };
  // The first source the loop dispatches at default priority, as an automation session's request
  // for its browsing context would be, says whether window main exists by then.
  if (const char* on = std::getenv("KSV_TEST_FIRST_TURN_PROBE"); on != nullptr && std::string(on) == "1") {
    g_timeout_add(0, [](gpointer) -> gboolean {
      nlohmann::json line;
      line["firstTurn"] = {{"mainWindow", app != nullptr && app->prefers_dark_theme("main").has_value()}};
      std::printf("%s\n", line.dump().c_str());
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  return ksv::shell::run(options);
}
