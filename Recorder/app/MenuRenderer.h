#pragma once

#include "app/MenuNode.h"

#include <functional>

class QMenu;
class QMenuBar;

namespace corvessa {

// Draws menu trees as Qt menus. Each entry becomes one QAction whose title,
// check state, enabling and key text follow the entry; its action runs when
// chosen. Ampersands in titles are shown as they are. The menu bar's menus,
// and the entries in them, get access keys (Mnemonics), so Alt and a letter
// open a menu and a letter picks an entry. Main thread.
class MenuRenderer {
public:
    MenuRenderer() = delete;

    // Replaces the menu's entries by `entries`, with access keys when `keys`.
    static void render(QMenu* menu, const MenuNodes& entries, bool keys = false);
    // Replaces the bar's menus by `entries` (each a submenu).
    static void render(QMenuBar* bar, const MenuNodes& entries);
    // Rebuilds the menu from `provider` each time it is about to show (and
    // once now, so its key texts are there from the start).
    static void attach(QMenu* menu, std::function<MenuNodes()> provider, bool keys = false);
};

} // namespace corvessa
