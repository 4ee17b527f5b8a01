/*
 * Lets the user move a window by dragging it with the left button, through an event filter
 * installed on that window. A left press or double-click that the grabbable callback accepts
 * starts a drag and is taken. Each later move puts the window at its position at the press plus
 * the cursor's travel since then. The drag ends on the left release, on a move without the left
 * button held, or when the window hides.
 */
#include "toolbar/DragHandle.h"

#include <QMouseEvent>
#include <QWidget>

namespace corvessa {

DragHandle::DragHandle(QWidget* window, Grabbable grabbable, std::function<void()> began)
    : QObject(window)
    , m_window(window)
    , m_grabbable(std::move(grabbable))
    , m_began(std::move(began))
{
    window->installEventFilter(this);
}

bool DragHandle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton || (m_grabbable && !m_grabbable(e->position().toPoint())))
            return false;
        m_dragging = true;
        if (m_began)
            m_began();
        m_pressCursor = e->globalPosition();
        m_pressWindow = m_window->pos();
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_dragging)
            return false;
        if (!(e->buttons() & Qt::LeftButton)) {
            // The release went elsewhere (a grab by another window).
            m_dragging = false;
            return false;
        }
        // Computed from the press rather than step by step: pressed at global (500,300) with the
        // window at (100,50), a cursor at (520,290) puts the window at (120,40).
        const QPoint target = m_pressWindow + (e->globalPosition() - m_pressCursor).toPoint();
        if (target != m_window->pos())
            m_window->move(target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_dragging || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        m_dragging = false;
        return true;
    case QEvent::Hide:
        // Hidden mid-drag: its release may never come here.
        m_dragging = false;
        return false;
    default:
        return false;
    }
}

} // namespace corvessa
