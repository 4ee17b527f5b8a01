/*
 * Places a separate floating card window beside the toolbar's bar, above or below it, on the
 * screen the bar is on. of() collects the bar's rectangle and that screen's visible frame;
 * origin() turns them and the card's size into a global position, optionally avoiding other
 * rectangles; moveTo turns that position into window coordinates. makeWindow creates the
 * click-through window, setContent fits it to its glass panel, and reveal shows it.
 */
#include "toolbar/BarSideCard.h"

#include "platform/DisplayList.h"
#include "platform/FloatingSurfaces.h"
#include "platform/core/ScreenCoordinates.h"
#include "toolbar/BarPlacement.h"
#include "toolbar/kit/FloatingWindow.h"
#include "toolbar/kit/GlassPanel.h"
#include "toolbar/ToolbarPanel.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvessa {

BarSideCard::Surroundings BarSideCard::of(const ToolbarPanel& panel)
{
    const GlobalRect frame = panel.frame();
    const std::vector<DisplayInfo> displays = DisplayList::current()->displays();
    const DisplayInfo* screen = BarPlacement::barScreen(displays, frame);
    if (!screen)
        screen = BarPlacement::primary(displays);
    // When no display is found at all, the visible frame is empty, which the placement below
    // treats as an unbounded screen.
    return {BarPlacement::barOf(frame), screen ? screen->visibleFrame : GlobalRect()};
}

GlobalPoint BarSideCard::origin(const GlobalRect& bar, const QSizeF& card, const GlobalRect& visible, double gap)
{
    // Y grows upward here: the card first goes gap above the bar's top, and is moved below the bar
    // when its top would pass the screen's visible top.
    double y = bar.top() + gap;
    if (visible.top() < y + card.height())
        y = bar.bottom() - card.height() - gap;
    double x = bar.center().x - card.width() / 2;
    x = std::max(x, visible.left() + edgeInset);
    // Applied after the left clamp, so on a screen narrower than the card plus both insets the
    // right edge wins.
    x = std::min(x, visible.right() - card.width() - edgeInset);
    return {x, y};
}

GlobalPoint BarSideCard::origin(const GlobalRect& bar, const QSizeF& card, const GlobalRect& visible, double gap,
                                const std::vector<GlobalRect>& clear)
{
    const GlobalPoint first = origin(bar, card, visible, gap);
    // The side the plain placement chose is tried first, then the other one.
    const bool above = first.y >= bar.top();
    for (const bool up : {above, !above}) {
        double y = up ? bar.top() + gap : bar.bottom() - card.height() - gap;
        // Past one cover after another on this side, while on the screen.
        for (size_t step = 0; step <= clear.size(); ++step) {
            const GlobalRect placed(GlobalPoint{first.x, y}, card);
            const auto cover = std::find_if(clear.begin(), clear.end(),
                                            [&](const GlobalRect& c) { return c.intersects(placed); });
            if (cover == clear.end()) {
                // An empty visible frame accepts any spot; otherwise the card must lie vertically
                // within the screen, or this side is given up.
                if (visible.isEmpty() || (placed.top() <= visible.top() && placed.bottom() >= visible.bottom()))
                    return {first.x, y};
                break;
            }
            y = up ? cover->top() + gap : cover->bottom() - card.height() - gap;
        }
    }
    // When neither side has a free spot on the screen, the plain placement is used, even if it
    // overlaps.
    return first;
}

void BarSideCard::moveTo(QWidget* card, const GlobalPoint& origin)
{
    if (!card)
        return;
    const QPointF topLeft = ToolbarPanel::coordinates().fromGlobal(GlobalRect(origin, QSizeF(card->size()))).topLeft();
    // The converted corner is rounded to whole pixels.
    card->move(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
}

QWidget* BarSideCard::makeWindow(const FloatingKit& kit)
{
    auto* card = new QWidget;
    card->setAttribute(Qt::WA_TranslucentBackground);
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    FloatingSurfaces::Options options;
    options.level = SurfaceLevel::floating;
    options.clickThrough = true;
    // A window manager's frame around it would take the clicks it lets through.
    options.overrideRedirect = true;
    kit.prepare(card, options);
    kit.track(card);
    return card;
}

void BarSideCard::setContent(QWidget* card, GlassPanel* view, const FloatingKit& kit)
{
    view->move(0, 0);
    view->show();
    // The window takes exactly the panel's size, with the panel at its origin.
    card->resize(view->size());
    kit.showOnlyCard(card, view->cardRect(), view->cornerRadius());
}

void BarSideCard::reveal(QWidget* card, const FloatingKit& kit)
{
    // A card already visible is left as it is and not raised again.
    if (card->isVisible())
        return;
    kit.showOnTop(card);
}

} // namespace corvessa
