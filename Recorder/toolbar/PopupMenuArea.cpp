/*
 * Turns presses on a toolbar control, by mouse or by accessibility action, into one decision in
 * openMenu: close the menu if it is open for this control, ignore the press that just closed it
 * from outside, or else open it through the Open callback.
 */
#include "toolbar/PopupMenuArea.h"

#include "toolbar/MenuPresenter.h"

#include <QAccessibleActionInterface>
#include <QMouseEvent>

namespace corvessa {

PopupMenuArea::PopupMenuArea(MenuPresenter& menu, Scheduler& clock, Open open, const QString& accessibleName,
                             QWidget* parent)
    : QWidget(parent)
    , m_menu(menu)
    , m_clock(clock)
    , m_open(std::move(open))
{
    // Before the name: naming a widget makes Qt create its accessible interface.
    AccessibleActions::install();
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(accessibleName);
}

QStringList PopupMenuArea::accessibleActions() const
{
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()};
}

void PopupMenuArea::doAccessibleAction(const QString&)
{
    // Every action name, press and show-menu alike, opens as from the keyboard.
    openMenu(true);
}

QRect PopupMenuArea::globalRect() const
{
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

bool PopupMenuArea::openMenu(bool fromKeyboard)
{
    QWidget* top = window();
    if (!top->windowHandle())
        return false;
    const QRect anchor = globalRect();
    if (m_menu.dismissIfShowing(anchor))
        return true;
    // The press that just closed the menu as an outside click arrives here too; the guard compares
    // its time and place so it does not reopen the menu.
    if (m_menu.outsideClose().blocks(m_clock.now(), anchor))
        return true;
    if (m_open) {
        const QRect avoiding = top->frameGeometry().adjusted(avoidInset, avoidInset, -avoidInset, -avoidInset);
        // Calls a copy, so the callback stays alive even if setOpen replaces m_open during the
        // call.
        auto open = m_open;
        open(anchor, avoiding);
        // Highlights only when the open call really showed a menu for this control.
        if (fromKeyboard && m_menu.isShowingFor(anchor))
            m_menu.highlightFirst();
    }
    return true;
}

void PopupMenuArea::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        openMenu();
}

} // namespace corvessa
