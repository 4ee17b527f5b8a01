/*
 * Provides one full-screen veil widget per screen for a TargetPicker. Each veil forwards mouse and
 * key input to the shared picker in global coordinates. At paint time it reads the picker's
 * current hover or drag and draws it translated into its own local coordinates. The picker calls
 * update on every view whenever its state changes, so all screens repaint together. A right click
 * or Esc ends the pick with nothing.
 */
#include "tools/TargetPickerView.h"

#include "prefs/Loc.h"
#include "tools/PickerPaint.h"
#include "tools/TargetPicker.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace corvessa {

TargetPickerView::TargetPickerView(TargetPicker& picker, const QRectF& screen, const QPixmap& backdrop)
    : m_picker(picker)
    , m_screen(screen)
    , m_backdrop(backdrop)
{
    // Without tracking, moves with no button held would never reach hoverAt, and no window would
    // highlight before the click.
    setMouseTracking(true);
    // A window is clicked, an area is drawn.
    setCursor(m_picker.mode() == RangeMode::window ? Qt::PointingHandCursor : Qt::CrossCursor);
    // Allows the widget to take key events, so Esc reaches keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void TargetPickerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PickerPaint::veil(painter, rect(), m_backdrop);

    std::optional<QRectF> target;
    std::optional<QRectF> lost;
    QString label;
    if (m_picker.mode() == RangeMode::area) {
        // Only the part on the screen holding the drag's centre is recorded:
        // that part is shown cleared, what lies beyond it stays veiled.
        if (const auto& drag = m_picker.dragRect()) {
            const std::optional<QRectF> kept = m_picker.keptRect();
            // keptRect is global and already cut to the centre's screen, so only that screen's
            // view finds it overlapping. When a drag is centred on screen A and runs onto screen
            // B, view A clears the kept part, and view B outlines its own part dashed in grey as
            // not recorded.
            if (kept && kept->intersects(m_screen))
                target = kept;
            else if (drag->intersects(m_screen))
                lost = drag->intersected(m_screen);
        }
        if (target)
            label = QStringLiteral("%1 × %2").arg(int(target->width())).arg(int(target->height()));
    } else if (const auto& hover = m_picker.hover()) {
        target = hover->frame;
        label = hover->title;
    }
    if (target) {
        // Global points become view-local by subtracting the screen's origin. On a screen at
        // (1920, 0), a target at (2000, 100) is drawn at (80, 100).
        const QRectF local = target->translated(-m_screen.topLeft());
        PickerPaint::hole(painter, rect(), local, m_backdrop);
        painter.setPen(QPen(PickerPaint::blue, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(local);
        PickerPaint::label(painter, local, label);
    }
    if (lost) {
        const QRectF local = lost->translated(-m_screen.topLeft());
        painter.setPen(QPen(PickerPaint::lost, 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(local);
        PickerPaint::label(painter, local, Loc::text(QStringLiteral("Not recorded")), PickerPaint::lost);
    }
    // The pill is drawn last so that no hole or outline covers the instructions.
    PickerPaint::pill(painter, width(),
                      m_picker.mode() == RangeMode::area
                          ? Loc::text(QStringLiteral("Drag to select the area to record  ·  Press Esc to exit"))
                          : Loc::text(QStringLiteral("Click the window to record  ·  Press Esc to exit")));
}

void TargetPickerView::mouseMoveEvent(QMouseEvent* event)
{
    // buttons() reports the buttons held during the move, so a left-held move is a drag and any
    // other move is a hover.
    if (event->buttons() & Qt::LeftButton)
        m_picker.drag(event->globalPosition());
    else
        m_picker.hoverAt(event->globalPosition());
}

void TargetPickerView::mousePressEvent(QMouseEvent* event)
{
    // A right press cancels the pick, whatever the mode.
    if (event->button() == Qt::RightButton)
        m_picker.finish(std::nullopt);
    else if (event->button() == Qt::LeftButton)
        m_picker.press(event->globalPosition());
}

void TargetPickerView::mouseReleaseEvent(QMouseEvent* event)
{
    // In window mode, endDrag returns at once, because the press has already picked.
    if (event->button() == Qt::LeftButton)
        m_picker.endDrag();
}

void TargetPickerView::keyPressEvent(QKeyEvent* event)
{
    // Every other key is swallowed: nothing behind the veil gets it.
    if (event->key() == Qt::Key_Escape)
        m_picker.finish(std::nullopt);
}

} // namespace corvessa
