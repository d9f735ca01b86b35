// Downloads into the user's folder, and the page's alert, confirm and prompt as GTK dialogs.
#include <cstdlib>

#include "framework/download_target.hpp"
#include "framework/gtk_internal.hpp"

namespace ksv::fw {

// ---- downloads --------------------------------------------------------------------

static std::filesystem::path download_folder() {
  // An XDG_DOWNLOAD_DIR that is empty or relative is skipped, so the folder always comes from an
  // absolute path: this variable, then GLib's download folder, then "Downloads" under the home
  // folder.
  if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir != nullptr && dir[0] == '/') return dir;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && dir[0] == '/') {
    return dir;
  }
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Returning TRUE tells WebKit the destination has been set here.
static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer user_data) {
  auto* impl = static_cast<AppImpl*>(user_data);
  const std::filesystem::path folder = download_folder();
  std::error_code error;
  // A failure to create the folder is ignored here.
  std::filesystem::create_directories(folder, error);
  const auto path = unique_download_path(folder, safe_download_name(suggested != nullptr ? suggested : ""),
                                         [impl](const std::filesystem::path& p) {
                                           std::error_code ignored;
                                           // A name counts as taken if it was handed out earlier
                                           // this run, even before its file exists, or if anything
                                           // at all is on disk there; symlink_status does not
                                           // follow links, so a dangling link also counts.
                                           return impl->download_paths.contains(p) ||
                                                  std::filesystem::symlink_status(p, ignored).type() !=
                                                      std::filesystem::file_type::not_found;
                                         });
  // Recorded before WebKit creates the file, so a second download deciding soon after cannot be
  // given the same path.
  impl->download_paths.insert(path);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

// Downloads whose address is missing or refused by page_may_download are cancelled before a
// destination is ever chosen.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (uri == nullptr || !page_may_download(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), user_data);
}

// ---- script dialogs ---------------------------------------------------------------

static void on_script_dialog_response(GtkDialog* box, gint response, gpointer p) {
  auto* dialog = static_cast<WebKitScriptDialog*>(p);
  // Any response but OK, such as Cancel or closing the dialog, counts as a refusal.
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A refused prompt sets no text.
      if (accepted) {
        // This is the entry stored under this key by on_script_dialog.
        auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(box), "ksv-prompt-entry"));
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  // Closing the dialog answers the waiting page; the unref releases the reference taken when
  // "response" was connected.
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// alert, confirm and prompt as GTK dialogs on our window; the page waits until one is answered.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  GtkWindow* parent = toplevel_of(view);
  // An alert gets only an OK button; confirm, before-unload and prompt dialogs also get Cancel.
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The message is shown as text, never as markup.
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(dialog));
  // The dialog takes its parent window's title when there is a parent.
  if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  if (question) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the entry triggers the default response, OK, so it submits the typed text.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(box), "ksv-prompt-entry", entry);
  }
  // The extra reference keeps the WebKit dialog alive until the answer arrives in
  // on_script_dialog_response.
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), webkit_script_dialog_ref(dialog));
  gtk_widget_show_all(box);
  // TRUE tells WebKit the dialog is handled here, so it shows none of its own.
  return TRUE;
}

}  // namespace ksv::fw
