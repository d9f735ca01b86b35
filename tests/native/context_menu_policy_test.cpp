// What stays of the engine's right-click menu: edit commands and Copy, never navigation.
#include <gtest/gtest.h>

#include <vector>

#include "framework/context_menu_policy.hpp"

namespace {

using ksv::fw::MenuItemKind;
using K = MenuItemKind;

TEST(ContextMenuPolicy, KeepsOnlyEditingWithSeparatorsBetweenKeptGroups) {
  const std::pair<std::vector<MenuItemKind>, std::vector<std::size_t>> cases[] = {
      // The page's background: back, forward, stop, reload. No menu.
      {{K::Other, K::Other, K::Other, K::Other}, {}},
      {{}, {}},
      // A text field: cut, copy, paste, delete | select all | emoji, input methods.
      {{K::Cut, K::Copy, K::Paste, K::Delete, K::Separator, K::SelectAll, K::Separator, K::Other, K::Other},
       {0, 1, 2, 3, 4, 5}},
      // A selected link: open, new window, download, copy link | copy. Only Copy, without a leading separator.
      {{K::Other, K::Other, K::Other, K::Other, K::Separator, K::Copy}, {5}},
      // Two separators around a dropped group stand as one.
      {{K::Copy, K::Separator, K::Other, K::Separator, K::SelectAll}, {0, 3, 4}},
      {{K::Separator, K::PasteAsPlainText, K::Separator}, {1}},
  };
  for (const auto& [items, kept] : cases) {
    EXPECT_EQ(ksv::fw::kept_menu_items(items), kept) << "menu of " << items.size() << " items";
  }
}

}  // namespace
