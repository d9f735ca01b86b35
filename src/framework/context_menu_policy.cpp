/*
 * Picks the indices of the menu items to keep: every item other than Other and Separator, plus a
 * separator only between two kept items, taking the latest of a run.
 */
#include "framework/context_menu_policy.hpp"

namespace ksv::fw {

std::vector<std::size_t> kept_menu_items(const std::vector<MenuItemKind>& items) {
  std::vector<std::size_t> kept;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t separator = kNone;  // the latest one since the last kept item
  // For example, [Sep, Copy, Sep, Sep, Paste, Sep] keeps 1, 3 and 4.
  for (std::size_t i = 0; i < items.size(); ++i) {
    switch (items[i]) {
      case MenuItemKind::Other:
        break;
      case MenuItemKind::Separator:
        if (!kept.empty()) separator = i;
        break;
      default:
        if (separator != kNone) kept.push_back(separator);
        separator = kNone;
        kept.push_back(i);
    }
  }
  return kept;
}

}  // namespace ksv::fw
