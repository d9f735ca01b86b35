#pragma once
// What stays of the engine's own right-click menu. A desktop terminal offers no browser
// navigation (back, forward, stop, reload), no new windows, downloads or inspector: only the edit
// commands of a text field and Copy of a selection. Plain C++, so the rule is testable without a
// display.
#include <cstddef>
#include <vector>

namespace ksv::fw {

enum class MenuItemKind { Separator, Cut, Copy, Paste, PasteAsPlainText, Delete, SelectAll, Other };

// The positions of the items that stay, in menu order; a separator stays only between two kept
// items. Empty: no menu is shown, and the press that would have closed it reaches the page.
std::vector<std::size_t> kept_menu_items(const std::vector<MenuItemKind>& items);

}  // namespace ksv::fw
