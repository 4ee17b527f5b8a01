/*
 * Places dialog windows on the screen the user is working on. Screen choice tries the pointer
 * first, then the focused window's frame centre, then the primary screen, and placedOrigin turns
 * that screen's usable area into a raised, clamped top-left corner. The registrar and window hints
 * are process-wide statics set at start-up and read by present and frame; either one left unset is
 * skipped.
 */
#include "platform/DialogPlacement.h"

#include "platform/WindowHints.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace corvessa {

namespace {

// A function-local static, so it exists on first use whatever the static start-up order is; it
// stays empty until setRegistrar.
DialogPlacement::Registrar& registrar()
{
    static DialogPlacement::Registrar r;
    return r;
}

std::shared_ptr<WindowHints>& windowHints()
{
    static std::shared_ptr<WindowHints> hints;
    return hints;
}

} // namespace

void DialogPlacement::setRegistrar(Registrar r)
{
    registrar() = std::move(r);
}

void DialogPlacement::setWindowHints(std::shared_ptr<WindowHints> hints)
{
    windowHints() = std::move(hints);
}

int DialogPlacement::screenIndex(const std::function<QPoint()>& pointer, const QList<QRect>& screens, int focused,
                                 int primary)
{
    // With one screen the pointer is never asked for. With none, the loop and both index checks
    // fail, giving -1.
    if (screens.size() == 1)
        return 0;
    const QPoint at = screens.isEmpty() ? QPoint() : pointer();
    // Screens come in list order, so where areas overlap the earlier one wins. For example, with
    // screens at x 0 and x 1920, each 1920 wide, a pointer at (2000, 500) gives 1.
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].contains(at))
            return i;
    }
    if (focused >= 0 && focused < screens.size())
        return focused;
    if (primary >= 0 && primary < screens.size())
        return primary;
    return -1;
}

int DialogPlacement::windowScreenIndex(const QRect& frame, const QList<QRect>& screens, int assigned)
{
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].contains(frame.center()))
            return i;
    }
    return assigned;
}

QScreen* DialogPlacement::currentScreen()
{
    if (!qGuiApp)
        return nullptr;
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> areas;
    for (QScreen* s : screens)
        areas << s->geometry();
    // Its frame, like the pointer, may wait for the server: only asked where
    // there is a choice.
    QWindow* focus = screens.size() > 1 ? QGuiApplication::focusWindow() : nullptr;
    // indexOf gives -1 for a screen not in the list; windowScreenIndex then returns it unchanged
    // when no area holds the frame's centre.
    const int focused =
        focus ? windowScreenIndex(focus->frameGeometry(), areas, int(screens.indexOf(focus->screen()))) : -1;
    const int i = screenIndex([] { return QCursor::pos(); }, areas, focused,
                              int(screens.indexOf(QGuiApplication::primaryScreen())));
    return i >= 0 ? screens[i] : nullptr;
}

QPoint DialogPlacement::placedOrigin(const QRect& available, const QSize& size)
{
    // For example, available (0,0,1920,1080) and size 800x600: midX 960 and midY 540, so x = 560
    // and y = 540 - 300 - 43.2 = 196.8, which rounds to 197. Both lie inside the bounds 1120 and
    // 480.
    const double midX = available.x() + available.width() / 2.0;
    const double midY = available.y() + available.height() / 2.0;
    // y grows downwards here, so raising means subtracting.
    const QPoint centred(int(std::lround(midX - size.width() / 2.0)),
                         int(std::lround(midY - size.height() / 2.0 - available.height() * raise)));
    // Never past an edge: where the dialog is larger, the top-left corner wins,
    // so its heading shows.
    return {std::max(std::min(centred.x(), available.x() + available.width() - size.width()), available.x()),
            std::max(std::min(centred.y(), available.y() + available.height() - size.height()), available.y())};
}

QRect DialogPlacement::fitted(const QRect& frame, const QRect& available)
{
    // An empty area can hold nothing, so the frame stays as it is.
    if (available.isEmpty() || available.contains(frame))
        return frame;
    // Each side is shrunk on its own: only the one that overflows changes.
    const QSize size = frame.size().boundedTo(available.size());
    return {placedOrigin(available, size), size};
}

void DialogPlacement::present(QWindow* window)
{
    if (!window)
        return;
    if (registrar())
        registrar()(window);
    // Above full-screen windows, and on whichever desktop the user is.
    window->setFlag(Qt::WindowStaysOnTopHint, true);
    if (const auto& hints = windowHints())
        hints->showOnAllDesktops(window);
    QScreen* screen = currentScreen();
    if (!screen)
        return; // the window manager centres it
    window->setScreen(screen);
    // A visible window is sized by its frame, the rectangle setFramePosition moves; a hidden one
    // by its own size.
    const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
    window->setFramePosition(placedOrigin(screen->availableGeometry(), size));
}

void DialogPlacement::frame(QWindow* window)
{
    const auto& hints = windowHints();
    if (!hints || !window)
        return;
    // A window whose minimum and maximum sizes are equal is framed as not resizable.
    hints->dialogFrame(window, window->minimumSize() != window->maximumSize());
}

} // namespace corvessa
