#pragma once

#include "toolbar/kit/GlassPanel.h"
#include "model/MenuRow.h"

#include <QFont>

#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QLabel;
class QScrollArea;

namespace corvessa {

// The content of the floating menu: one row per spec, in order, on a glass
// card with two soft shadows that fall into a transparent margin around it.
// With a maximum content height the rows scroll inside that height. The view
// is fixed to its ideal size.
//
// One row at a time is the current one, highlighted: the one under the
// pointer, or the one the keys moved to, as in a desktop menu. Up and Down
// step through the enabled commands and the level sliders (wrapping round),
// Home and End go to the first and the last, Return or Space chooses the
// current command, Left and Right move the current slider. Notes, separators
// and disabled commands are passed over. Main thread.
class FloatingMenuView : public GlassPanel {
public:
    static constexpr double cornerRadius = 14;
    // Room for the shadows around the card.
    static constexpr int margin = 26;
    static constexpr int padding = 8;
    static constexpr int minimumCardWidth = 210;
    static constexpr int rowSpacing = 2;
    static constexpr int notePoints = 12;
    static constexpr int notePadX = 10;
    static constexpr int notePadY = 5;
    static constexpr int separatorPad = 4;
    // Share of the text colour that the secondary (dimmer) texts keep.
    static constexpr double secondaryStrength = 0.5;

    // `dismiss` closes the menu; items call it before their action.
    FloatingMenuView(const MenuRows& specs, std::function<void()> dismiss,
                     std::optional<int> maximumContentHeight = std::nullopt, QWidget* parent = nullptr);

    // One widget per spec, in the specs' order.
    const std::vector<QWidget*>& rows() const { return m_rows; }

    // The current row's index in rows(), or -1 for none.
    int current() const { return m_current; }
    // Makes row `index` current (-1: none); a row that cannot be current
    // leaves none. The current row is scrolled into view.
    void setCurrent(int index);
    // Whether row `index` can be current: an enabled command or a slider.
    bool isSelectable(int index) const;
    // The first (or last) selectable row, -1 when there is none.
    int firstSelectable() const;
    int lastSelectable() const;
    // A key pressed while the menu is open: true when it was the menu's
    // (moved the highlight, chose, moved a slider); Escape is not handled here.
    bool handleKey(const QKeyEvent& key);
    // Whether handleKey() takes this key in some state of the menu.
    static bool isMenuKey(const QKeyEvent& key);
    // The scrolling frame of the rows; null when they do not scroll.
    QScrollArea* scrollArea() const { return m_scroll; }

    // The system font at `points` (logical pixels), monospaced when asked.
    static QFont textFont(int points, bool monospaced = false);
    static QColor primaryColour(const QPalette& palette);
    static QColor secondaryColour(const QPalette& palette);
    // A plain-text label in the secondary colour.
    static QLabel* secondaryLabel(const QString& text, int points, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeRow(const MenuRow& spec, const std::function<void()>& dismiss, QWidget* parent);
    // The next selectable row from `from` in `step` (+1 or -1), wrapping round.
    int nextSelectable(int from, int step) const;

    std::vector<QWidget*> m_rows;
    int m_current = -1;
    QScrollArea* m_scroll = nullptr;
};

} // namespace corvessa
