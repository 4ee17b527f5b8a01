/*
 * Builds the toolbar's widgets (symbol tiles, labelled tiles, dividers, texts, glyph boxes, menu
 * tiles) in the bar widget's font and palette, wiring their actions to the model and their tips,
 * menus and tap-or-hold input to the optional services. Each maker returns a new widget with no
 * parent for the calling row to adopt; tapOrHold instead adds a layer as a child of an existing
 * control. The tips, menu and scheduler services are checked before use, and without them the
 * widgets come without tips, menus or tap-or-hold input. rowRoom tells a row how wide it may grow
 * on the bar's screen.
 */
#include "toolbar/BarElements.h"

#include "model/RecorderModel.h"
#include "prefs/Loc.h"
#include "toolbar/BarPlacement.h"
#include "toolbar/FloatingMenu.h"
#include "toolbar/kit/IconTile.h"
#include "toolbar/PopupMenuArea.h"
#include "toolbar/kit/Symbols.h"
#include "toolbar/kit/SymbolView.h"
#include "toolbar/TapOrHold.h"
#include "toolbar/kit/TileButton.h"
#include "toolbar/kit/WrappedText.h"
#include "toolbar/TipModifier.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace corvessa {

// Keeps references only, so the model, preferences, services and bar must outlive this object.
BarElements::BarElements(RecorderModel& model, Prefs& prefs, const BarServices& services, const QWidget& bar)
    : m_model(model)
    , m_prefs(prefs)
    , m_services(services)
    , m_bar(bar)
{
}

QColor BarElements::red()
{
    return QColor::fromRgbF(1.0f, 0.23f, 0.19f);
}

QColor BarElements::green()
{
    return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
}

QColor BarElements::primary() const
{
    // Read from the bar's palette at each call, so a palette change shows in controls built
    // afterwards.
    return m_bar.palette().color(QPalette::WindowText);
}

QFont BarElements::font() const
{
    return m_bar.font();
}

QColor BarElements::secondary() const
{
    // The primary colour at half opacity.
    QColor c = primary();
    c.setAlphaF(0.5f);
    return c;
}

int BarElements::rowRoom() const
{
    int width = 0;
    // An injected screen width wins over the screen lookup.
    if (m_services.screenWidth) {
        width = m_services.screenWidth();
    } else {
        const QScreen* screen = m_bar.window() && m_bar.window()->windowHandle()
            ? m_bar.window()->windowHandle()->screen()
            : QGuiApplication::primaryScreen();
        // With no screen found the width is 0 and the result is negative, which BarRow::fit treats
        // as no limit and skips wrapping; a 1440 pt screen gives 1416 − 2 × BarPlacement::margin.
        width = screen ? screen->availableGeometry().width() : 0;
    }
    // The row sits 12 pt inside the card on either side.
    return width - 2 * int(BarPlacement::margin) - 2 * 12;
}

void BarElements::tip(QWidget* control, const QString& english, std::optional<HotKeyAction> action) const
{
    // The accessible name is set even without the tips service; only the hover tip depends on it.
    control->setAccessibleName(Loc::text(english));
    if (m_services.tips)
        TipModifier::attach(control, *m_services.tips, Loc::text(english), action);
}

TileButton* BarElements::icon(const QString& symbol, bool selected, const QColor& tint, double size,
                              std::function<void()> action, const QString& name) const
{
    auto painter = Symbols::painter(symbol, size);
    auto* tile = new TileButton(
        [painter, tint](QPainter& p, const QRectF& box, const QColor& colour) {
            // An invalid tint lets the tile's own colour through, so the symbol follows the colour
            // the tile chooses; a valid tint overrides it.
            painter(p, box, tint.isValid() ? tint : colour);
        },
        40, std::move(action));
    tile->setSelected(selected);
    tile->setObjectName(name);
    return tile;
}

TileButton* BarElements::actionLabel(const QString& symbol, const QString& title, std::function<void()> action,
                                     const QString& name) const
{
    QFont font = m_bar.font();
    font.setPointSizeF(13);
    const double w = QFontMetricsF(font).horizontalAdvance(title);
    // The width is the title's advance rounded up, plus the 16 pt symbol and 7 pt gap, plus 28
    // more, never under 76: an advance of 40.3 gives 41 + 51 = 92, one of 20 gives 71, raised to
    // 76.
    const int width = std::max(int(std::ceil(w)) + 16 + 7 + 28, 76);
    auto glyph = Symbols::painter(symbol, 16);
    auto* tile = new TileButton(
        [glyph, title, font, w](QPainter& p, const QRectF& box, const QColor&) {
            // The tile centres a 24 pt box; the label is laid out from the
            // tile's own centre instead: the symbol first, then the title, in
            // the direction of the tile (right to left, the symbol at the right).
            const double tileMid = box.center().x();
            const double total = 16 + 7 + w;
            // With the tile's centre at 46 and w = 40, total is 63 and left 14.5: left to right
            // the symbol sits at 14.5 and the title at 37.5; right to left the symbol sits at 61.5
            // and the title at 14.5.
            const double left = tileMid - total / 2;
            const bool mirrored = p.layoutDirection() == Qt::RightToLeft;
            const double glyphX = mirrored ? left + total - 16 : left;
            const double titleX = mirrored ? left : left + 16 + 7;
            // The colour passed in by the tile is ignored; symbol and title always take the
            // application palette's text colour.
            const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
            glyph(p, QRectF(glyphX, box.center().y() - 8, 16, 16), text);
            p.setFont(font);
            p.setPen(text);
            // The text rectangle reaches 6 pt above and below the box while the text stays
            // vertically centred in it.
            p.drawText(QRectF(titleX, box.top() - 6, w + 1, box.height() + 12),
                       Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine, title);
        },
        width, std::move(action));
    tile->setObjectName(name);
    return tile;
}

QWidget* BarElements::divider() const
{
    auto* line = new QWidget;
    line->setObjectName(dividerName());
    // Nine points wide: the visible one-point line at x = 4 leaves four clear points on each side.
    line->setFixedSize(1 + 8, 20);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setAttribute(Qt::WA_TranslucentBackground);
    // Painted by a child so the padding stays clear.
    auto* bar = new QWidget(line);
    bar->setGeometry(4, 0, 1, 20);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    QColor c = pal.color(QPalette::WindowText);
    // The line is the text colour at 18% opacity, filled as the child's background.
    c.setAlphaF(0.18f);
    pal.setColor(QPalette::Window, c);
    bar->setPalette(pal);
    return line;
}

QWidget* BarElements::textLabel(const QString& text, double points, const QColor& colour, int maxWidth,
                                bool wraps) const
{
    QFont f = m_bar.font();
    f.setPointSizeF(points);
    if (wraps) {
        auto* label = new WrappedText(text, f, colour, maxWidth);
        // Both kinds of label let mouse presses through to whatever lies beneath, such as the tile
        // they sit on.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }
    auto* label = new QLabel(text);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setWordWrap(false);
    return label;
}

QWidget* BarElements::glyphBox(const QString& symbol, const QColor& colour) const
{
    auto* box = new QWidget;
    box->setFixedSize(40, 36);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* glyph = new SymbolView(symbol, 20, colour, box);
    // Centres the symbol's frame in the 40 × 36 box.
    glyph->move((40 - SymbolView::frame) / 2, (36 - SymbolView::frame) / 2);
    return box;
}

QWidget* BarElements::closeButton(const QString& tipText) const
{
    QColor secondary = m_bar.palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    // The action captures the model by reference and returns it to the ready phase.
    auto* button = icon(QStringLiteral("xmark"), false, secondary, 15, [&model = m_model] { model.backToReady(); },
                        QStringLiteral("close"));
    tip(button, tipText);
    return button;
}

QWidget* BarElements::noticeLine(double maxWidth) const
{
    // A source's gaps (the microphone back after a while) once nothing else is said.
    const auto& notice = m_model.screenNotice() ? m_model.screenNotice()
                         : m_model.cameraNotice() ? m_model.cameraNotice()
                                                  : m_model.soundNotice();
    // The screen notice is taken first, then the camera notice, then the sound notice; with none
    // of them there is no widget at all.
    if (!notice)
        return nullptr;
    QWidget* text = textLabel(*notice, 12, IconTile::orange(), int(maxWidth), true);
    text->setObjectName(QStringLiteral("notice"));
    return text;
}

QWidget* BarElements::menuTile(QWidget* content, int width, std::function<MenuRows()> specs, const QString& name) const
{
    auto* tile = new IconTile({}, width);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    // The stretches on both sides centre the content horizontally in the tile.
    row->addWidget(content, 0, Qt::AlignVCenter);
    row->addStretch();
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The content and every descendant ignore the mouse, so presses reach the popup area laid over
    // them.
    for (QWidget* child : content->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without both the menu and the scheduler the tile is made without a menu and only its tip is
    // set.
    if (m_services.menu && m_services.scheduler) {
        FloatingMenu* menu = m_services.menu;
        auto* area = new PopupMenuArea(*menu, *m_services.scheduler,
                                       [menu, specs](const QRect& anchor, const QRect& avoiding) {
                                           // The menu receives the rows built now and also the
                                           // function that builds them.
                                           menu->show(specs(), specs, anchor, avoiding);
                                       },
                                       Loc::text(name), tile);
        // The area covers the whole tile and is raised above the content so it takes every press
        // on the tile.
        area->setGeometry(0, 0, width, IconTile::height);
        area->raise();
    }
    tip(tile, name);
    return tile;
}

void BarElements::tapOrHold(QWidget* control, std::function<void()> tap, std::function<void(const QRect&)> hold) const
{
    // Without a scheduler no layer is added and the control keeps its own input.
    if (!m_services.scheduler)
        return;
    if (!hold)
        hold = [](const QRect&) {};
    auto* input = new TapOrHold(*m_services.scheduler, std::move(tap), std::move(hold), control);
    // The tile passes its children's presses to itself; this one takes them.
    input->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Sized to the control's current rectangle at the time of the call.
    input->setGeometry(control->rect());
}

} // namespace corvessa
