/*
 * Turns a left press into either a tap or a hold. A press schedules a callback after holdDelay. If
 * it fires first, it marks the press as spent and passes the widget's global rectangle to onHold.
 * A release cancels the pending hold and taps only if the hold has not fired and the pointer is
 * still inside. Accessibility offers a press action, plus a show-menu action when a hold callback
 * is set. Every mouse event is accepted.
 */
#include "toolbar/TapOrHold.h"

#include "toolbar/FloatingMenu.h"

#include <QAccessibleActionInterface>
#include <QMouseEvent>

namespace corvessa {

TapOrHold::TapOrHold(Scheduler& scheduler, Tap onTap, Hold onHold, QWidget* parent)
    : QWidget(parent)
    , m_scheduler(scheduler)
    , m_onTap(std::move(onTap))
    , m_onHold(std::move(onHold))
{
    AccessibleActions::install();
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

QStringList TapOrHold::accessibleActions() const
{
    QStringList names{QAccessibleActionInterface::pressAction()};
    if (m_onHold)
        names << QAccessibleActionInterface::showMenuAction();
    return names;
}

void TapOrHold::doAccessibleAction(const QString& name)
{
    if (name == QAccessibleActionInterface::pressAction()) {
        // The callback is copied before it is called, so the running function stays alive even if
        // it replaces the callbacks through setCallbacks.
        if (auto onTap = m_onTap)
            onTap();
        return;
    }
    auto onHold = m_onHold;
    // Without a platform window there is nothing to anchor a menu to, so nothing happens.
    if (!onHold || !window()->windowHandle())
        return;
    const QRect anchor = globalRect();
    onHold(anchor);
    FloatingMenu* menu = FloatingMenu::shared();
    // The first row is highlighted only if the shared menu is now showing for this widget's
    // rectangle.
    if (menu && menu->isShowingFor(anchor))
        menu->highlightFirst();
}

void TapOrHold::setCallbacks(Tap onTap, Hold onHold)
{
    m_onTap = std::move(onTap);
    m_onHold = std::move(onHold);
}

QRect TapOrHold::globalRect() const
{
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void TapOrHold::mousePressEvent(QMouseEvent* event)
{
    // Accepted, so the press never reaches a window-moving parent.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared on each press, so a hold from an earlier press cannot block this press's tap.
    m_fired = false;
    // The timer dies with this widget, so the hold never outlives it.
    m_timer = m_scheduler.after(holdDelay, [this] {
        m_fired = true;
        auto onHold = m_onHold;
        if (onHold && window()->windowHandle())
            onHold(globalRect());
    });
}

void TapOrHold::mouseMoveEvent(QMouseEvent* event)
{
    // Accepted for the same reason as the press.
    event->accept();
}

void TapOrHold::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Replacing the timer here ends the hold that is still pending.
    m_timer.reset();
    if (m_fired)
        return;
    // A release outside the widget cancels the tap.
    if (rect().contains(event->position().toPoint()) && m_onTap) {
        auto onTap = m_onTap;
        onTap();
    }
}

} // namespace corvessa
