// The bar in each of the twelve languages, laid out offscreen: on a screen
// with room every row keeps one line and shows each of its texts whole (the
// source names of Portuguese, Russian and Italian were cut with "…"); on a
// 1280 × 800 screen at twice the scale (640 × 400 points) the bar fits the
// screen with every control on its card; Arabic runs right to left, its menus
// too, with numbers kept beside their units. Kept as pictures in
// $CORVESSA_TEST_ARTIFACTS.
#include "support/ModelHarness.h"

#include "platform/synthetic/SyntheticFloatingSurfaces.h"
#include "prefs/Loc.h"
#include "toolbar/BarPlacement.h"
#include "toolbar/BarRow.h"
#include "toolbar/BarView.h"
#include "toolbar/FloatingMenu.h"
#include "toolbar/FloatingMenuItem.h"
#include "toolbar/FloatingMenuView.h"
#include "toolbar/GainSliderRow.h"
#include "toolbar/PopupMenuArea.h"
#include "toolbar/ToolbarGrab.h"
#include "prefs/BidiText.h"
#include "toolbar/kit/GainSlider.h"
#include "toolbar/kit/IconTile.h"
#include "toolbar/kit/WrappedText.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QTextLayout>
#include <QtTest/QTest>

namespace corvessa::test {
namespace {

// The rows a user meets, with the source names each shows whole.
struct RowCase {
    const char* name;
    RecorderPhase phase;
    bool compact;
    bool refused; // no camera or microphone access, no system audio
    QStringList names;
};

std::vector<RowCase> rowCases()
{
    const QStringList sources{"Camera", "Microphone", "System Audio"};
    return {
        {"ready", RecorderPhase::ready(), false, false, sources},
        {"ready-refused", RecorderPhase::ready(), false, true, {"Not Granted"}},
        {"recording", RecorderPhase::recording(), false, false, sources},
        {"paused-compact", RecorderPhase::paused(), true, false, {}},
        {"finishing", RecorderPhase::finishing(), false, false, {}},
        {"saved", RecorderPhase::saved(QStringLiteral("/tmp/movie.mov")), false, false, {}},
        {"failed", RecorderPhase::failed(QStringLiteral("Save Failed")), false, false, {}},
    };
}

class BarLanguagesTest : public ModelHarness {
protected:
    void SetUp() override
    {
        ModelHarness::SetUp();
        Loc::setTableDirectory(QStringLiteral(":/lang"));
    }
    void TearDown() override
    {
        bar.reset();
        menu.reset();
        Loc::choose(QStringLiteral("en"));
        ModelHarness::TearDown();
    }

    void build()
    {
        make();
        menu = std::make_unique<FloatingMenu>(scheduler, FloatingKit(std::make_shared<SyntheticFloatingSurfaces>()),
                                              nullptr);
        BarView::Services services;
        services.scheduler = &scheduler;
        services.menu = menu.get();
        services.screenWidth = [this] { return screen; };
        bar = std::make_unique<BarView>(*model, prefs(), std::move(services));
    }

    void show(const RowCase& row)
    {
        const auto access = row.refused ? Permissions::Access::denied : Permissions::Access::granted;
        permissions->setAccess(Permissions::Kind::camera, access);
        permissions->setAccess(Permissions::Kind::microphone, access);
        probeAnswer = !row.refused;
        model->refreshPermissions();
        runBackground();
        prefs().setCompactRecordingBar(row.compact);
        model->setPhase(row.phase);
        bar->rebuild();
        bar->adjustSize();
    }

    // The texts of the visible labels that their label cuts: a line wider than
    // the label, or lines that do not all fit.
    QStringList cut() const
    {
        QStringList texts;
        for (QLabel* label : bar->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(bar.get()) || label->text().isEmpty())
                continue;
            const QRect inside = label->contentsRect();
            bool whole = true;
            if (dynamic_cast<WrappedText*>(label)) {
                // Measured as the label lays itself out, margins included.
                const QSize needed = WrappedText::measure(label->text(), label->font(), label->width());
                whole = needed.width() <= label->width() && needed.height() <= label->height();
            } else {
                whole = QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= inside.width() + 0.5;
            }
            if (!whole)
                texts << label->text();
        }
        return texts;
    }

    QStringList labelTexts() const
    {
        QStringList texts;
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label->isVisibleTo(bar.get()))
                texts << label->text();
        return texts;
    }

    // The named controls of the row, each as its rectangle on the bar.
    std::map<QString, QRect> controls() const
    {
        std::map<QString, QRect> shown;
        for (QWidget* w : bar->findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName() == BarElements::dividerName()
                || !w->isVisibleTo(bar.get()) || !dynamic_cast<BarRow*>(w->parentWidget()))
                continue;
            shown[w->objectName()] = QRect(w->mapTo(bar.get(), QPoint(0, 0)), w->size());
        }
        return shown;
    }

    int rowLines() const
    {
        const auto rows = bar->findChildren<BarRow*>();
        for (BarRow* row : rows)
            if (row->isVisibleTo(bar.get()))
                return row->lineCount();
        return 0;
    }

    int screen = 1920;
    std::unique_ptr<FloatingMenu> menu;
    std::unique_ptr<BarView> bar;
};

TEST_F(BarLanguagesTest, EveryRowFitsItsScreenWithEveryTextWhole)
{
    build();
    // The room the names need on a wide screen, and on 1280 × 800 at scale 2.
    for (const Loc::Lang& language : Loc::available()) {
        SCOPED_TRACE(language.code.toStdString());
        ASSERT_TRUE(Loc::choose(language.code));
        for (const int width : {1920, 640}) {
            SCOPED_TRACE(width);
            screen = width;
            for (const RowCase& row : rowCases()) {
                SCOPED_TRACE(row.name);
                show(row);
                grabKept(*bar, QStringLiteral("bar-%1-%2-%3").arg(language.code).arg(width).arg(row.name));
                EXPECT_EQ(cut(), QStringList());
                const QStringList shown = labelTexts();
                for (const QString& name : row.names)
                    EXPECT_TRUE(shown.contains(Loc::text(name)))
                        << Loc::text(name).toStdString() << " is not shown whole among: "
                        << shown.join(QStringLiteral(" | ")).toStdString();

                // The card keeps the placement's margin inside the screen, and
                // every control stands on it.
                const QRectF card = bar->cardRect();
                EXPECT_LE(card.width(), width - 2 * BarPlacement::margin) << "wider than the screen";
                const auto named = controls();
                EXPECT_FALSE(named.empty());
                for (const auto& [name, rect] : named)
                    EXPECT_TRUE(card.contains(QRectF(rect))) << name.toStdString() << " is off the card";
                if (width == 1920) {
                    EXPECT_EQ(rowLines(), 1) << "wrapped on a screen with room";
                }
            }
        }
    }
}

// With too little room the controls wrap between their groups: no line starts
// or ends with a divider, and what fits on one line stays on one.
TEST_F(BarLanguagesTest, TheReadyRowWrapsBetweenItsGroups)
{
    build();
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    show(rowCases().front());
    const int natural = int(bar->cardRect().width());
    for (const int width : {natural + 2 * int(BarPlacement::margin), 640, 420}) {
        SCOPED_TRACE(width);
        screen = width;
        show(rowCases().front());
        EXPECT_EQ(rowLines() == 1, width > 640);
        EXPECT_LE(bar->cardRect().width(), width - 2 * BarPlacement::margin);
        // Each line's first and last control, in the order they stand.
        std::map<int, std::vector<std::pair<int, QString>>> lines;
        for (QWidget* w : bar->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(bar.get()) || !dynamic_cast<BarRow*>(w->parentWidget()))
                continue;
            const QRect r(w->mapTo(bar.get(), QPoint(0, 0)), w->size());
            lines[r.center().y() / IconTile::height].emplace_back(r.x(), w->objectName());
        }
        for (auto& [y, line] : lines) {
            std::sort(line.begin(), line.end());
            EXPECT_NE(line.front().second, BarElements::dividerName());
            EXPECT_NE(line.back().second, BarElements::dividerName());
        }
    }
}

// Arabic is laid out right to left as Qt lays it out: the ready row starts at
// the right with its close button and ends at the left with the gear; a source
// item shows its symbol right of its name; a menu has its check marks at the
// right and its level reads "+6.0 dB" left to right.
TEST_F(BarLanguagesTest, ArabicRunsRightToLeftWithNumbersBesideTheirUnits)
{
    build();
    ASSERT_TRUE(Loc::choose(QStringLiteral("ar")));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    model->useMic(QStringLiteral("built_in"));
    model->setMicOn(true);
    show(rowCases().front());
    QApplication::processEvents();
    grabKept(*bar, QStringLiteral("bar-ar-mirrored"));
    auto at = controls();
    ASSERT_TRUE(at.count("close") && at.count("record") && at.count("settings") && at.count("mic"));
    EXPECT_GT(at["close"].left(), at["record"].right());
    EXPECT_GT(at["record"].left(), at["mic"].right());
    EXPECT_GT(at["mic"].left(), at["settings"].right());

    // The microphone's menu, opened as its control opens it.
    PopupMenuArea* area = nullptr;
    for (QWidget* w : bar->findChild<QWidget*>(QStringLiteral("mic"))->findChildren<QWidget*>())
        area = area ? area : dynamic_cast<PopupMenuArea*>(w);
    ASSERT_TRUE(area);
    bar->show();
    ASSERT_TRUE(area->openMenu(true));
    ASSERT_TRUE(menu->isVisible());
    FloatingMenuView* view = menu->view();
    grabKept(*view, QStringLiteral("menu-ar-mirrored"));
    const FloatingMenuItem* checked = nullptr;
    const GainSliderRow* level = nullptr;
    for (QWidget* row : view->rows()) {
        if (auto* item = dynamic_cast<FloatingMenuItem*>(row); item && item->showsCheckMark() && !checked)
            checked = item;
        if (auto* slider = dynamic_cast<GainSliderRow*>(row))
            level = slider;
    }
    ASSERT_TRUE(checked && level);
    EXPECT_TRUE(checked->isRightToLeft());
    EXPECT_EQ(view->current(), view->firstSelectable()) << "opened as with the keyboard";
    view->setCurrent(-1); // no highlight behind the ink counted below
    // The check mark: drawn in the row's last 30 points, none in its first.
    QImage image(checked->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const_cast<FloatingMenuItem*>(checked)->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const auto inked = [&](int from, int to) {
        int count = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    const int w = image.width();
    EXPECT_GT(inked(w - 30, w), 0) << "no check mark at the right";
    // The title fills the right half before the left one, as Arabic reads.
    EXPECT_GT(inked(w / 2, w - 30), inked(0, w / 2));

    const QString value = level->valueLabel()->text();
    EXPECT_EQ(value, BidiText::leftToRight(GainSlider::valueText(model->micGainDB())));
    QTextLayout layout(value, level->valueLabel()->font());
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    EXPECT_LT(line.cursorToX(value.indexOf(QLatin1Char('0'))), line.cursorToX(value.indexOf(QLatin1Char('d'))))
        << "the number does not stand left of its unit";
    menu->dismiss();

    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

} // namespace
} // namespace corvessa::test
