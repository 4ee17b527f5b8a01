#pragma once

#include "platform/WindowHints.h"

namespace corvessa {

// Sets EWMH properties on the program's windows through Qt's own X
// connection. Main thread.
class X11WindowHints : public WindowHints {
public:
    // Interns the hints' atoms in one wait, so a dialog's first showing (the
    // stop question) finds them in Xlib's cache instead of waiting its turn
    // behind a busy client.
    X11WindowHints();
    void showOnAllDesktops(QWindow* window) override;
    void dialogFrame(QWindow* window, bool resizable) override;
};

} // namespace corvessa
