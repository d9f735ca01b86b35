#pragma once
// The right-click menu of the shell's views: WebKitGTK's own menu reduced to what the page may
// offer (the rule is context_menu_policy.hpp), and no menu at all where nothing stays.
#include <webkit2/webkit2.h>

namespace ksv::fw {

void limit_context_menu(WebKitWebView* view);

}  // namespace ksv::fw
