/*
 * Paints one recording-status glyph in a fixed 18 × 22 frame that ignores the mouse. The pulsing
 * dot is red, with its alpha taken on each paint from pulseOpacity of the current wall-clock
 * seconds. The paused dot is a steady orange circle. Any other glyph is drawn as its named symbol
 * in orange.
 */
#include "toolbar/StatusGlyphView.h"

#include "toolbar/BarElements.h"
#include "toolbar/kit/AnimationClock.h"
#include "toolbar/kit/IconTile.h"
#include "toolbar/kit/Symbols.h"

#include <QDateTime>
#include <QPainter>

namespace corvessa {

StatusGlyphView::StatusGlyphView(RecordingRowTexts::StatusGlyph glyph, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
{
    setFixedSize(18, 22);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the pulsing dot registers with AnimationClock; the other glyphs look the same on every
    // paint.
    if (glyph == RecordingRowTexts::StatusGlyph::pulsingDot)
        AnimationClock::join(this);
}

void StatusGlyphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 12-pt dot is centred: in the 18 × 22 frame it starts at (3, 5).
    const QRectF dot(width() / 2.0 - 6, height() / 2.0 - 6, 12, 12);
    switch (m_glyph) {
    case RecordingRowTexts::StatusGlyph::pulsingDot: {
        QColor red = BarElements::red();
        // The opacity comes from the wall clock rather than a per-widget counter, so dots painted
        // at the same moment share the same phase.
        red.setAlphaF(float(RecordingRowTexts::pulseOpacity(QDateTime::currentMSecsSinceEpoch() / 1000.0)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        painter.drawEllipse(dot);
        break;
    }
    case RecordingRowTexts::StatusGlyph::pausedDot:
        painter.setPen(Qt::NoPen);
        painter.setBrush(IconTile::orange());
        painter.drawEllipse(dot);
        break;
    default: {
        // A 16-pt box is centred, giving (1, 3) in the frame; the symbol is drawn at size 13.
        const QRectF box(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16);
        Symbols::painter(RecordingRowTexts::symbolName(m_glyph), 13)(painter, box, IconTile::orange());
        break;
    }
    }
}

} // namespace corvessa
