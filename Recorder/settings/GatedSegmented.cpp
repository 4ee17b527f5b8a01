/*
 * Builds a segmented picker whose selection lives outside the widget. It reads the current value
 * through `selection` and writes through `select`, holding no index of its own. A write the getter
 * does not reflect therefore leaves the shown choice unchanged. cells splits the width among the
 * items, and cellRect recomputes that split on every call. Painting, hit-testing, titles and
 * symbols all build on cellRect. A left-button release or the arrow, Home and End keys pass an
 * item's value to `select`.
 */
#include "settings/GatedSegmented.h"

#include "toolbar/kit/Symbols.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corvessa {

namespace {

constexpr int kPadding = 2;
constexpr int kSpacing = 2;
constexpr int kCellHeight = 22;
constexpr int kFontPixels = 12;
constexpr int kSymbolGap = 4;
// Room kept beside a cell's content.
constexpr int kTextInset = 8;

} // namespace

GatedSegmented::GatedSegmented(std::function<int()> selection, std::function<void(int)> select,
                               std::vector<Item> items, QWidget* parent)
    : QWidget(parent)
    , m_selection(std::move(selection))
    , m_select(std::move(select))
    , m_items(std::move(items))
{
    QFont f = font();
    f.setPixelSize(kFontPixels);
    setFont(f);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

int GatedSegmented::naturalWidth() const
{
    const int n = int(m_items.size());
    // Padding on both sides plus the gaps between cells, plus each item's need including its
    // symbol. For example, three items needing 80 each give 4 + 4 + 240 = 248.
    int width = 2 * kPadding + std::max(0, n - 1) * kSpacing;
    for (const Item& item : m_items)
        width += need(item, true);
    return width;
}

void GatedSegmented::setPreferredWidth(int points)
{
    // The widget is never set narrower than its items need, whatever width is asked for.
    setFixedWidth(std::max(points, naturalWidth()));
}

bool GatedSegmented::isChosen(int index) const
{
    // Without a selection getter, no cell is ever chosen.
    return index >= 0 && index < int(m_items.size()) && m_selection && m_selection() == m_items[index].value;
}

int GatedSegmented::need(const Item& item, bool symbols) const
{
    // Whole pixels rounded up: a title a fraction wider than its room is elided.
    const QFontMetricsF metrics(font());
    // A symbol costs the font size plus the gap, 16 pixels, and only when it is counted and the
    // item has one.
    const int symbol = symbols && !item.symbol.isEmpty() ? kFontPixels + kSymbolGap : 0;
    return int(std::ceil(metrics.horizontalAdvance(item.title))) + kTextInset + symbol;
}

GatedSegmented::Cells GatedSegmented::cells() const
{
    Cells cells;
    const int n = int(m_items.size());
    if (n == 0)
        return cells;
    // For example, a width of 380 with three items leaves 380 − 4 − 2·2 = 372.
    const int inner = std::max(0, width() - 2 * kPadding - (n - 1) * kSpacing);
    // Equal shares of the width left after the padding and the gaps, while
    // every title fits its share.
    int widest = 0;
    for (const Item& item : m_items)
        widest = std::max(widest, need(item, true));
    if (widest * n <= inner) {
        for (int i = 0; i < n; ++i)
            cells.widths.push_back((i + 1) * inner / n - i * inner / n);
        return cells;
    }
    // A longer title (a translation) takes the room it needs, the others share
    // the rest; with too little room for all, the symbols give theirs first.
    const auto needs = [&](bool symbols) {
        std::vector<int> widths;
        for (const Item& item : m_items)
            widths.push_back(need(item, symbols));
        return widths;
    };
    const auto total = [](const std::vector<int>& widths) { return std::accumulate(widths.begin(), widths.end(), 0); };
    std::vector<int> widths = needs(true);
    // Dropping every symbol at once makes all the cells show titles only, which showsSymbol reads
    // from this result.
    if (total(widths) > inner) {
        cells.symbols = false;
        widths = needs(false);
    }
    // Slack can be negative. For example, needs of 60, 80 and 100 with an inner width of 270 leave
    // 30, giving 70, 90 and 110.
    const int slack = inner - total(widths);
    // Spread what is left (or, as a last resort, what is missing) evenly.
    for (int i = 0; i < n; ++i)
        widths[i] = std::max(0, widths[i] + (i + 1) * slack / n - i * slack / n);
    cells.widths = std::move(widths);
    return cells;
}

QRect GatedSegmented::cellRect(int index) const
{
    const int n = int(m_items.size());
    if (n == 0 || index < 0 || index >= n)
        return {};
    const Cells laid = cells();
    int start = kPadding;
    for (int i = 0; i < index; ++i)
        start += laid.widths[i] + kSpacing;
    // visualRect mirrors the cell in a right-to-left layout, so index 0 sits at the right.
    return QStyle::visualRect(layoutDirection(), rect(),
                              QRect(start, kPadding, laid.widths[index], height() - 2 * kPadding));
}

QString GatedSegmented::shownTitle(int index) const
{
    if (index < 0 || index >= int(m_items.size()))
        return {};
    const Item& item = m_items[index];
    const int symbolWidth = showsSymbol(index) ? kFontPixels + kSymbolGap : 0;
    // The room left for the title excludes the inset and any symbol shown beside it.
    const int room = std::max(0, cellRect(index).width() - kTextInset - symbolWidth);
    return QFontMetrics(font()).elidedText(item.title, Qt::ElideRight, room);
}

bool GatedSegmented::showsSymbol(int index) const
{
    return index >= 0 && index < int(m_items.size()) && !m_items[index].symbol.isEmpty() && cells().symbols;
}

int GatedSegmented::cellAt(const QPoint& point) const
{
    for (int i = 0; i < int(m_items.size()); ++i) {
        if (cellRect(i).contains(point))
            return i;
    }
    return -1;
}

QSize GatedSegmented::sizeHint() const
{
    const QFontMetrics metrics(font());
    int w = 2 * kPadding;
    for (const Item& item : m_items)
        w += metrics.horizontalAdvance(item.title) + 20 + (item.symbol.isEmpty() ? 0 : kFontPixels + kSymbolGap);
    w += std::max(0, int(m_items.size()) - 1) * kSpacing;
    return QSize(w, kCellHeight + 2 * kPadding);
}

void GatedSegmented::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor label = palette().color(QPalette::WindowText);
    QColor track = label;
    track.setAlphaF(0.07);
    QPainterPath trackPath;
    trackPath.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(trackPath, track);

    const QFontMetrics metrics(font());
    for (int i = 0; i < int(m_items.size()); ++i) {
        const Item& item = m_items[i];
        const QRect cell = cellRect(i);
        const bool chosen = isChosen(i);
        if (chosen) {
            QColor shade = label;
            shade.setAlphaF(0.16);
            QPainterPath cellPath;
            cellPath.addRoundedRect(QRectF(cell), 6, 6);
            p.fillPath(cellPath, shade);
        }
        QColor text = label;
        text.setAlphaF(chosen ? 1.0 : 0.85);
        const int symbolWidth = showsSymbol(i) ? kFontPixels + kSymbolGap : 0;
        const QString title = shownTitle(i);
        const int titleWidth = metrics.horizontalAdvance(title);
        // The symbol leads: on the left, or on the right in a right-to-left language.
        const int start = cell.center().x() - (symbolWidth + titleWidth) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int titleX = rtl ? start : start + symbolWidth;
        if (symbolWidth > 0) {
            const QPixmap symbol = Symbols::pixmap(item.symbol, kFontPixels, text, devicePixelRatioF());
            // In a right-to-left layout, the symbol follows the title after the gap.
            const int symbolX = rtl ? start + titleWidth + kSymbolGap : start;
            p.drawPixmap(QPoint(symbolX, cell.center().y() - kFontPixels / 2), symbol);
        }
        p.setPen(text);
        p.drawText(QRect(titleX, cell.top(), titleWidth + 1, cell.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   title);
    }
    if (hasFocus()) {
        // The keyboard's place: a ring round the chosen cell, else the track.
        const int chosen = chosenIndex();
        // When no item matches the current value, the ring goes round the whole track.
        const QRect around = chosen >= 0 ? cellRect(chosen) : rect().adjusted(1, 1, -1, -1);
        const QRectF ring = QRectF(around).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, 6, 6);
    }
}

int GatedSegmented::chosenIndex() const
{
    for (int i = 0; i < int(m_items.size()); ++i) {
        if (isChosen(i))
            return i;
    }
    return -1;
}

void GatedSegmented::choose(int index)
{
    if (m_items.empty())
        return;
    // Clamping makes a step past either end reselect the end cell. `select` is called even when
    // the value is unchanged.
    index = std::clamp(index, 0, int(m_items.size()) - 1);
    if (m_select)
        m_select(m_items[size_t(index)].value);
    update();
}

void GatedSegmented::keyPressEvent(QKeyEvent* event)
{
    const int chosen = chosenIndex();
    // Towards the first cell is left only where the first cell is on the left.
    const int forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        choose(chosen < 0 ? 0 : chosen - forward);
        break;
    case Qt::Key_Right:
        choose(chosen < 0 ? 0 : chosen + forward);
        break;
    case Qt::Key_Up:
        choose(chosen < 0 ? 0 : chosen - 1);
        break;
    case Qt::Key_Down:
        choose(chosen < 0 ? 0 : chosen + 1);
        break;
    case Qt::Key_Home:
        choose(0);
        break;
    case Qt::Key_End:
        choose(int(m_items.size()) - 1);
        break;
    default:
        // Other keys go to the base class and are not accepted here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void GatedSegmented::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The repaint adds or removes the focus ring.
    update();
}

void GatedSegmented::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void GatedSegmented::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = cellAt(event->position().toPoint());
    // A release on the padding or gaps hits no cell and is ignored.
    if (index < 0)
        return;
    if (m_select)
        m_select(m_items[index].value);
    update();
}

} // namespace corvessa
