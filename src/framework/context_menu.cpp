#include "framework/context_menu.hpp"

#include <vector>

#include "framework/context_menu_policy.hpp"

namespace ksv::fw {
namespace {

MenuItemKind kind_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return MenuItemKind::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuItemKind::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuItemKind::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuItemKind::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return MenuItemKind::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuItemKind::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuItemKind::SelectAll;
    default: return MenuItemKind::Other;
  }
}

// A menu shown takes the pointer: the press that closes it never reaches the page, so the
// first click after a right-click on the chart was lost. Declining a menu with nothing left in
// it keeps that click for the page.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  }
  std::vector<MenuItemKind> kinds;
  kinds.reserve(items.size());
  for (auto* item : items) kinds.push_back(kind_of(item));
  const std::vector<std::size_t> kept = kept_menu_items(kinds);
  if (kept.empty()) return TRUE;
  std::vector<bool> keep(items.size(), false);
  for (std::size_t i : kept) keep[i] = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
  }
  return FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace ksv::fw
