/*
 * Draws and runs one command row of the pop-up menu. The row is a button that never takes focus,
 * with a check column and a title. Its highlight follows the pointer unless onHover is set, in
 * which case enter and leave go to that callback. A click calls choose(), which closes the menu
 * through the dismiss callback and then runs the row's action.
 */
#include "toolbar/FloatingMenuItem.h"

#include "toolbar/FloatingMenuView.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace corvessa {

FloatingMenuItem::FloatingMenuItem(const MenuRow::Item& item, std::function<void()> dismiss, QWidget* parent)
    : QAbstractButton(parent)
    , m_checked(item.checked)
    , m_dim(item.dim)
    , m_action(item.action)
    , m_dismiss(std::move(dismiss))
{
    setText(item.title);
    setEnabled(item.enabled);
    setFocusPolicy(Qt::NoFocus);
    setFont(FloatingMenuView::textFont(titlePoints));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { choose(); });
}

QColor FloatingMenuItem::foreground() const
{
    const QPalette& pal = palette();
    // A highlighted row is white on the accent; otherwise disabled or dim rows use the secondary
    // colour.
    if (highlighted())
        return QColor(Qt::white);
    return !isEnabled() || m_dim ? FloatingMenuView::secondaryColour(pal) : FloatingMenuView::primaryColour(pal);
}

QSize FloatingMenuItem::sizeHint() const
{
    const QFontMetrics fm(font());
    // The check column is counted whether or not the row is checked, so checked and unchecked
    // titles start at the same place; minimumTrailing keeps room after the title.
    const int w = padX + checkColumn + spacing + fm.horizontalAdvance(text()) + minimumTrailing + padX;
    const int h = padY + std::max(fm.height(), checkColumn) + padY;
    return {w, h};
}

void FloatingMenuItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setLayoutDirection(layoutDirection());
    if (highlighted()) {
        QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
        accent.setAlphaF(float(highlightOpacity));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), highlightRadius, highlightRadius);
        p.fillPath(shape, accent);
    }
    const QColor fg = foreground();
    const QRectF content = QRectF(rect()).adjusted(padX, padY, -padX, -padY);
    // The column the check mark stands in, at the start of the row's direction.
    const QRectF column = QStyle::visualRect(
        layoutDirection(), rect(), QRectF(content.left(), content.top(), checkColumn, content.height()).toRect());

    if (m_checked) {
        // The mark fills about an 11 pt glyph box, centred in its column.
        const double box = checkPoints * 0.8;
        const QPointF o(column.center().x() - box / 2, content.center().y() - box / 2);
        QPainterPath mark;
        // The three points are fractions of the box: a short stroke down to the lower part, then a
        // long one up to the top right.
        mark.moveTo(o + QPointF(0.08 * box, 0.55 * box));
        mark.lineTo(o + QPointF(0.38 * box, 0.85 * box));
        mark.lineTo(o + QPointF(0.92 * box, 0.15 * box));
        // Semibold: a stroke of about a sixth of the glyph.
        p.setPen(QPen(fg, box / 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
    }

    p.setPen(fg);
    p.setFont(font());
    const QRect title = QStyle::visualRect(layoutDirection(), rect(),
                                           content.adjusted(checkColumn + spacing, 0, 0, 0).toAlignedRect());
    // Leading: the painter takes the row's direction, so right to left the
    // title starts at the right.
    p.drawText(title, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void FloatingMenuItem::setCurrent(bool current)
{
    // Repaints only when the state changes.
    if (current == m_current)
        return;
    m_current = current;
    update();
}

void FloatingMenuItem::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    // With onHover set, the row leaves its own highlight alone and the callback decides.
    if (onHover)
        onHover(true);
    else
        setCurrent(true);
    QAbstractButton::enterEvent(event);
}

void FloatingMenuItem::leaveEvent(QEvent* event)
{
    m_hover = false;
    if (onHover)
        onHover(false);
    else
        setCurrent(false);
    QAbstractButton::leaveEvent(event);
}

void FloatingMenuItem::choose()
{
    // A disabled row neither closes the menu nor runs its action.
    if (!isEnabled())
        return;
    // Copied first: closing the menu schedules this row's deletion.
    const std::function<void()> action = m_action;
    if (m_dismiss)
        m_dismiss();
    // Runs after the menu has closed, so an action that opens another menu finds this one already
    // gone.
    if (action)
        action();
}

} // namespace corvessa
