/*
 * Builds the floating menu's card from its row specs and keeps one current row for pointer and
 * keyboard navigation. The constructor turns each spec into a widget through makeRow, wires each
 * command's hover callback to setCurrent, and wraps the list in a scroll area only when a maximum
 * height is given. The hover callbacks and handleKey both move the highlight through setCurrent,
 * which tells the old and the new row widget. nextSelectable walks the rows with wrap-around, and
 * firstSelectable, lastSelectable and the Up and Down keys are built on it. paintEvent draws the
 * shadows into the margin, then the glass card.
 */
#include "toolbar/FloatingMenuView.h"

#include "toolbar/FloatingMenuItem.h"
#include "toolbar/GainSliderRow.h"
#include "toolbar/kit/GlassBackground.h"

#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace corvessa {

namespace {

// The card's two shadows: a wide soft one that lifts it off the screen and a
// tight one that outlines its edge.
struct Shadow {
    double opacity;
    double radius;
    double offsetY;
};
// Each entry is opacity, blur radius and downward offset; the wide shadow is drawn first, so the
// tight edge shadow lies on top of it.
constexpr Shadow shadows[] = {{0.26, 16, 9}, {0.16, 2.5, 1}};
// Rings per shadow; enough that the steps do not show.
constexpr int shadowRings = 8;

// Approximates a blur by stacking shadowRings rounded rectangles around the card, shifted down by
// offsetY, each filled with opacity / shadowRings, so the alpha adds up where rings overlap. For
// the wide shadow (radius 16, 8 rings) grow runs 8, 6, 4 and so on down to -6 (i = 7: 16 × (0.5 −
// 0.875)), so the outermost ring reaches 8 px beyond the card and the innermost lies 6 px inside
// it; each ring adds 0.26 / 8 = 0.0325 alpha.
void paintShadow(QPainter& p, const QRectF& card, double cornerRadius, const Shadow& s)
{
    const QRectF dropped = card.translated(0, s.offsetY);
    for (int i = 0; i < shadowRings; ++i) {
        // Rings from the blur's outer edge inwards, each adding its share, so
        // the darkness grows towards the card like a blurred edge.
        const double grow = s.radius * (0.5 - double(i) / shadowRings);
        // The corner radius grows and shrinks with the ring, so the curves stay parallel to the
        // card's; the clamp keeps it at zero when an inward grow is larger than the radius.
        const double r = std::max(0.0, cornerRadius + grow);
        QPainterPath ring;
        ring.addRoundedRect(dropped.adjusted(-grow, -grow, grow, grow), r, r);
        p.fillPath(ring, QColor::fromRgbF(0, 0, 0, float(s.opacity / shadowRings)));
    }
}

} // namespace

// Uses setPixelSize, so `points` is a size in logical pixels rather than typographic points; the
// monospaced variant starts from the system's fixed-width font.
QFont FloatingMenuView::textFont(int points, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(points);
    return font;
}

QColor FloatingMenuView::primaryColour(const QPalette& palette)
{
    // Always read from the Active group, so the palette's inactive colours never apply to the
    // menu's text.
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor FloatingMenuView::secondaryColour(const QPalette& palette)
{
    QColor c = primaryColour(palette);
    // Scales the existing alpha rather than replacing it: an opaque text colour ends at 0.5 alpha,
    // one already at 0.8 ends at 0.4.
    c.setAlphaF(float(c.alphaF() * secondaryStrength));
    return c;
}

QLabel* FloatingMenuView::secondaryLabel(const QString& text, int points, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so a note is never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(points));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondaryColour(pal));
    label->setPalette(pal);
    return label;
}

FloatingMenuView::FloatingMenuView(const MenuRows& specs, std::function<void()> dismiss,
                                   std::optional<int> maximumContentHeight, QWidget* parent)
    : GlassPanel(cornerRadius, margin, parent)
{
    setBaseOpacity(GlassBackground::menuOpacity);
    // The rows go into a plain list widget first; below, it is placed either inside the scroll
    // area or straight into this view.
    auto* list = new QWidget;
    auto* stack = new QVBoxLayout(list);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(rowSpacing);
    for (const MenuRow& spec : specs) {
        QWidget* row = makeRow(spec, dismiss, list);
        if (auto* item = dynamic_cast<FloatingMenuItem*>(row)) {
            // The pointer makes the row it enters current, and takes the
            // highlight with it when it leaves, as the keys do.
            const int index = int(m_rows.size());
            item->onHover = [this, index](bool entered) {
                if (entered)
                    setCurrent(index);
                else if (m_current == index)
                    setCurrent(-1);
            };
        }
        m_rows.push_back(row);
        stack->addWidget(row);
    }
    // The minimum is the card's minimum width less its padding on both sides: 210 − 2 × 8 = 194 px
    // for the rows.
    list->setMinimumWidth(minimumCardWidth - 2 * padding);

    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(padding, padding, padding, padding);
    // SetFixedSize pins the view to its layout's size hint, so it follows its rows rather than
    // being stretched.
    card->setSizeConstraint(QLayout::SetFixedSize);
    if (maximumContentHeight) {
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setWidgetResizable(true);
        m_scroll->setWidget(list);
        // Let the glass show through.
        for (QWidget* w : {static_cast<QWidget*>(m_scroll), m_scroll->viewport(), list})
            w->setAutoFillBackground(false);
        // The width is the list's ideal width plus the vertical bar's, so a bar that appears never
        // covers row content; the height is exactly the given maximum, even when the rows need
        // less.
        m_scroll->setFixedSize(list->sizeHint().width() + m_scroll->verticalScrollBar()->sizeHint().width(),
                               *maximumContentHeight);
        card->addWidget(m_scroll);
    } else {
        list->setParent(this);
        card->addWidget(list);
    }
    // Activating now lets sizeHint reflect the finished layout, so the view has its final size
    // before it is first shown.
    card->activate();
    resize(sizeHint());
}

// Tries the spec's kinds in the order item, note, slider; any other spec becomes a separator: a
// plain horizontal line in the secondary colour with separatorPad above and below.
QWidget* FloatingMenuView::makeRow(const MenuRow& spec, const std::function<void()>& dismiss, QWidget* parent)
{
    if (const MenuRow::Item* item = spec.asItem())
        return new FloatingMenuItem(*item, dismiss, parent);
    if (const MenuRow::Note* note = spec.asNote()) {
        QLabel* label = secondaryLabel(note->text, notePoints, parent);
        label->setContentsMargins(notePadX, notePadY, notePadX, notePadY);
        return label;
    }
    if (const MenuRow::Slider* slider = spec.asSlider())
        return new GainSliderRow(slider->title, slider->get, slider->set, parent);
    auto* separator = new QWidget(parent);
    auto* pad = new QVBoxLayout(separator);
    pad->setContentsMargins(0, separatorPad, 0, separatorPad);
    auto* line = new QFrame(separator);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, secondaryColour(pal));
    line->setPalette(pal);
    pad->addWidget(line);
    return separator;
}

bool FloatingMenuView::isSelectable(int index) const
{
    // Out-of-range indexes, -1 included, are never selectable; sliders always are, commands only
    // while enabled, notes and separators never.
    if (index < 0 || index >= int(m_rows.size()))
        return false;
    QWidget* row = m_rows[size_t(index)];
    if (dynamic_cast<GainSliderRow*>(row))
        return true;
    auto* item = dynamic_cast<FloatingMenuItem*>(row);
    return item && item->isEnabled();
}

// Tries at most n rows after `from`, wrapping with a modulo that stays non-negative for step -1.
// With 5 rows: from -1 step 1 tries 0 first; from 5 step -1 tries 4 first; from 0 step -1 gives
// ((0 − 1) % 5 + 5) % 5 = 4. With no selectable row, or no rows at all, it returns -1; when `from`
// is the only selectable row, the n-th try lands back on it.
int FloatingMenuView::nextSelectable(int from, int step) const
{
    const int n = int(m_rows.size());
    int index = from;
    for (int i = 0; i < n; ++i) {
        index = ((index + step) % n + n) % n;
        if (isSelectable(index))
            return index;
    }
    return -1;
}

int FloatingMenuView::firstSelectable() const
{
    return nextSelectable(-1, 1);
}

int FloatingMenuView::lastSelectable() const
{
    return nextSelectable(int(m_rows.size()), -1);
}

void FloatingMenuView::setCurrent(int index)
{
    // Any unselectable index becomes -1, and an unchanged index returns early so rows are neither
    // repainted nor scrolled for nothing.
    if (!isSelectable(index))
        index = -1;
    if (index == m_current)
        return;
    const auto mark = [this](int i, bool on) {
        if (i < 0)
            return;
        if (auto* item = dynamic_cast<FloatingMenuItem*>(m_rows[size_t(i)]))
            item->setCurrent(on);
        else if (auto* slider = dynamic_cast<GainSliderRow*>(m_rows[size_t(i)]))
            slider->setCurrent(on);
    };
    // The old row is unmarked before m_current changes and the new one marked after, so at most
    // one row shows the highlight.
    mark(m_current, false);
    m_current = index;
    mark(m_current, true);
    if (m_scroll && m_current >= 0)
        m_scroll->ensureWidgetVisible(m_rows[size_t(m_current)], 0, 0);
}

bool FloatingMenuView::isMenuKey(const QKeyEvent& key)
{
    // Keys with Ctrl, Alt or Super are someone else's; Shift changes nothing here.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key.key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    default:
        return false;
    }
}

bool FloatingMenuView::handleKey(const QKeyEvent& key)
{
    // Every menu key returns true below, even when it changed nothing (Return with no current row,
    // Left on a command), so the caller always treats it as the menu's.
    if (!isMenuKey(key))
        return false;
    switch (key.key()) {
    case Qt::Key_Down:
        // From no current row, Down starts at the first and Up at the last.
        setCurrent(nextSelectable(m_current < 0 ? -1 : m_current, 1));
        return true;
    case Qt::Key_Up:
        setCurrent(nextSelectable(m_current < 0 ? int(m_rows.size()) : m_current, -1));
        return true;
    case Qt::Key_Home:
        setCurrent(firstSelectable());
        return true;
    case Qt::Key_End:
        setCurrent(lastSelectable());
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_current >= 0) {
            if (auto* item = dynamic_cast<FloatingMenuItem*>(m_rows[size_t(m_current)]))
                item->choose(); // may close the menu and delete this view later
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (m_current >= 0) {
            if (auto* slider = dynamic_cast<GainSliderRow*>(m_rows[size_t(m_current)])) {
                // Towards the slider's loud end on screen: right, or left when
                // the slider runs right to left.
                const bool louder = (key.key() == Qt::Key_Right) != slider->isRightToLeft();
                slider->step(louder ? 1 : -1);
            }
        }
        return true;
    default:
        return false;
    }
}

void FloatingMenuView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF card = cardRect();
    // The clip and the shadow rings all use this adjusted radius, so their curves match one
    // another.
    const double radius = GlassBackground::usableRadius(card, cornerRadius);
    // The shadows stay off the card.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    // save and restore keep the shadow clip from applying to the glass painted after it.
    p.save();
    p.setClipPath(outside.subtracted(shape));
    for (const Shadow& s : shadows)
        paintShadow(p, card, radius, s);
    p.restore();
    GlassBackground::paint(p, card, cornerRadius, baseOpacity());
}

} // namespace corvessa
