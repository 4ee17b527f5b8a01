/*
 * Lays out checkable tool buttons, one per pane, in as few rows as the width needs, each row
 * centred and mirrored in right-to-left layouts. setCurrent checks one button and makes it the
 * only Tab stop. choose, reached from a click or an arrow key, clamps the index, calls setCurrent
 * and emits chosen. arrange computes the placement, and both heightForWidth and relayout use it,
 * so the height reported matches where the buttons are put. An event filter on every button
 * handles the navigation keys and repaints the focus ring drawn round the focused button.
 */
#include "settings/SettingsTabStrip.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace corvessa {

namespace {

constexpr int kSpacing = 4;
constexpr int kMarginX = 8;
constexpr int kMarginY = 6;
// A short title still gets a button wide enough to hit.
constexpr int kNarrowest = 52;
constexpr int kIconSize = 20;

} // namespace

SettingsTabStrip::SettingsTabStrip(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Height-for-width lets the parent layout ask how tall the strip is at a given width, so the
    // strip grows by a row when the buttons wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SettingsTabStrip::addTab(const QIcon& icon, const QString& title, const QString& name)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setAccessibleName(title);
    // Only the chosen button is a Tab stop (setCurrent).
    button->setFocusPolicy(Qt::NoFocus);
    button->installEventFilter(this);
    // The index is read before push_back, so it is the new button's position.
    const int index = count();
    connect(button, &QToolButton::clicked, this, [this, index] { choose(index); });
    m_buttons.push_back(button);
    // updateGeometry tells the layout the size hints changed; relayout places the buttons at the
    // current width.
    updateGeometry();
    relayout();
}

QStringList SettingsTabStrip::titles() const
{
    QStringList out;
    for (const QToolButton* b : m_buttons)
        out << b->text();
    return out;
}

void SettingsTabStrip::setCurrent(int index)
{
    // An out-of-range index is ignored, leaving the current button and m_current unchanged.
    if (index < 0 || index >= count())
        return;
    // This is read before the focus policies change, so that keyboard focus, if it was in the
    // strip, follows to the new current button.
    const bool hadFocus = std::any_of(m_buttons.begin(), m_buttons.end(), [](QToolButton* b) { return b->hasFocus(); });
    m_current = index;
    for (int i = 0; i < count(); ++i) {
        QToolButton* b = m_buttons[size_t(i)];
        b->setChecked(i == index);
        b->setFocusPolicy(i == index ? Qt::StrongFocus : Qt::NoFocus);
    }
    if (hadFocus)
        m_buttons[size_t(index)]->setFocus(Qt::OtherFocusReason);
}

void SettingsTabStrip::choose(int index)
{
    // Clamping makes the keys stop at the first and last pane instead of wrapping round.
    const int bounded = std::clamp(index, 0, count() - 1);
    setCurrent(bounded);
    emit chosen(bounded);
}

QSize SettingsTabStrip::buttonSize(int index) const
{
    int height = 0;
    // Every button gets the tallest button's height, so buttons in a row line up.
    for (const QToolButton* b : m_buttons)
        height = std::max(height, b->sizeHint().height());
    return {std::max(m_buttons[size_t(index)]->sizeHint().width(), kNarrowest), height};
}

std::vector<std::vector<int>> SettingsTabStrip::rows(int room) const
{
    // Fill each row from the front; a button that does not fit starts the next.
    std::vector<std::vector<int>> rows(1);
    int used = 0;
    for (int i = 0; i < count(); ++i) {
        const int w = buttonSize(i).width();
        // With a room of 200 and buttons 60 wide, the rows fill as 60, 124 and 188; a fourth
        // button (252) starts a new row. The first button of a row is placed even if it is wider
        // than the room.
        if (!rows.back().empty() && used + kSpacing + w > room) {
            rows.emplace_back();
            used = 0;
        }
        used += (rows.back().empty() ? 0 : kSpacing) + w;
        rows.back().push_back(i);
    }
    return rows;
}

std::vector<QRect> SettingsTabStrip::arrange(int width) const
{
    std::vector<QRect> rects(static_cast<size_t>(count()));
    if (m_buttons.empty())
        return rects;
    const int room = std::max(0, width - 2 * kMarginX);
    // As many rows as the room needs, as evenly filled as they can be: the
    // narrowest width that still packs into that many rows.
    const size_t needed = rows(room).size();
    int narrow = 0;
    for (int i = 0; i < count(); ++i)
        narrow = std::max(narrow, buttonSize(i).width());
    // The search starts no narrower than the widest button, because below that every button would
    // sit on its own row.
    int wide = std::max(narrow, room);
    while (narrow < wide) {
        const int mid = (narrow + wide) / 2;
        if (rows(mid).size() <= needed)
            wide = mid;
        else
            narrow = mid + 1;
    }
    int y = kMarginY;
    for (const std::vector<int>& row : rows(wide)) {
        int rowWidth = 0;
        int rowHeight = 0;
        for (int i : row) {
            rowWidth += buttonSize(i).width() + (rowWidth ? kSpacing : 0);
            rowHeight = std::max(rowHeight, buttonSize(i).height());
        }
        // Each row is centred in the room; a row wider than the room starts at the margin.
        int x = kMarginX + std::max(0, (room - rowWidth) / 2);
        for (int i : row) {
            rects[size_t(i)] = QRect(QPoint(x, y), buttonSize(i));
            x += buttonSize(i).width() + kSpacing;
        }
        // The spacing after the last row is not counted, because heightForWidth measures from the
        // buttons' rectangles, not from y.
        y += rowHeight + kSpacing;
    }
    return rects;
}

int SettingsTabStrip::heightForWidth(int width) const
{
    // An empty strip is just its top and bottom margins.
    if (m_buttons.empty())
        return 2 * kMarginY;
    int bottom = 0;
    for (const QRect& r : arrange(width))
        bottom = std::max(bottom, r.bottom() + 1);
    return bottom + kMarginY;
}

QSize SettingsTabStrip::sizeHint() const
{
    // The preferred width puts every button in one row.
    int width = 2 * kMarginX;
    int height = 0;
    for (int i = 0; i < count(); ++i) {
        width += buttonSize(i).width() + (i ? kSpacing : 0);
        height = std::max(height, buttonSize(i).height());
    }
    return {width, height + 2 * kMarginY};
}

QSize SettingsTabStrip::minimumSizeHint() const
{
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, buttonSize(i).width());
    // The narrowest useful width is the widest button plus the margins; the height is whatever
    // that width needs.
    return {widest + 2 * kMarginX, heightForWidth(widest + 2 * kMarginX)};
}

void SettingsTabStrip::relayout()
{
    const std::vector<QRect> rects = arrange(width());
    for (int i = 0; i < count(); ++i)
        m_buttons[size_t(i)]->setGeometry(QStyle::visualRect(layoutDirection(), rect(), rects[size_t(i)]));
}

void SettingsTabStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void SettingsTabStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A font or style change changes the buttons' size hints, and a direction change flips the
    // mirroring, so both the hints and the placement are redone.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        updateGeometry();
        relayout();
    }
}

void SettingsTabStrip::paintEvent(QPaintEvent*)
{
    // The style draws no focus on a flat tool button: the ring goes round it,
    // in the gap between the buttons.
    for (const QToolButton* b : m_buttons) {
        // Only a button holding focus gets a ring.
        if (!b->hasFocus())
            continue;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring sits 1.5 pixels outside the button, inside the 4-pixel gap between buttons and
        // within the margins.
        p.drawRoundedRect(QRectF(b->geometry()).adjusted(-1.5, -1.5, 1.5, 1.5), 5, 5);
    }
}

bool SettingsTabStrip::eventFilter(QObject* watched, QEvent* event)
{
    // Any button gaining or losing focus repaints the strip, so the ring moves or goes away.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    // Until setCurrent has run once, m_current is negative and keys pass through unhandled.
    if (event->type() != QEvent::KeyPress || m_current < 0)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys with any modifier other than the keypad one pass through, leaving Ctrl+Tab and similar
    // combinations to the window's actions.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return QWidget::eventFilter(watched, event);
    // Left goes towards the first pane only where the first is on the left.
    const int forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    switch (key->key()) {
    case Qt::Key_Left:
        choose(m_current - forward);
        return true;
    case Qt::Key_Right:
        choose(m_current + forward);
        return true;
    case Qt::Key_Up:
        // Up and Down follow the pane order whatever the direction; at either end choose's clamp
        // keeps the current pane.
        choose(m_current - 1);
        return true;
    case Qt::Key_Down:
        choose(m_current + 1);
        return true;
    case Qt::Key_Home:
        choose(0);
        return true;
    case Qt::Key_End:
        choose(count() - 1);
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvessa
