// Every window of ours inside the screen's usable area, on the screens and
// scales people use: the bar ready and recording, wherever it is dragged, the
// shortcut hints beside it, its menus, the teleprompter, the folder chooser and
// the stop question. Each screen is a private Xvfb of its size with openbox;
// the checks run in a second run of the program there, at the scale Qt is
// given (the disabled test below), and read where the server has each window.
#include "platform/PlatformLoader.h"
#include "platform/synthetic/SyntheticAudioInput.h"
#include "platform/widgets/DialogFrames.h"
#include "prefs/widgets/FolderChooser.h"
#include "prefs/widgets/RecordingsFolderDialog.h"
#include "support/DrivenTest.h"
#include "support/OnServerTest.h"
#include "support/PlatformModel.h"
#include "support/ServiceScope.h"
#include "support/TempHome.h"
#include "support/XvfbTest.h"
#include "toolbar/BarDocking.h"
#include "toolbar/BarView.h"
#include "toolbar/FloatingMenu.h"
#include "toolbar/FloatingMenuView.h"
#include "toolbar/ToolActions.h"
#include "toolbar/ToolbarHost.h"
#include "toolbar/ToolbarPanel.h"
#include "tools/ProgramTools.h"
#include "tools/ShortcutHintController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>

namespace corvessa::test {
namespace {

// Where the pointer was at the last move Qt handed a window.
class LastMove : public QObject {
public:
    explicit LastMove(QWidget* window) { window->installEventFilter(this); }
    QPointF at;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            at = static_cast<QMouseEvent*>(event)->globalPosition();
        return false;
    }
};

// A screen of the table: the server's size in pixels and Qt's scale.
struct Screen {
    const char* size;
    const char* scale;
    const char* name;
};

void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.size << " at " << screen.scale;
}

class WindowsFitTheScreenXvfb : public XvfbTest, public ::testing::WithParamInterface<Screen> {
protected:
    // Each screen starts a server of its own size.
    static void SetUpTestSuite() {}
    void SetUp() override
    {
        startServer(QLatin1String(GetParam().size) + QStringLiteral("x24"));
        XvfbTest::SetUp();
    }
};

// At 1366 x 768 and 1.5 the bar hung from the middle of the screen's pixels
// (System Audio past the right edge), the hints never wrapped and the
// teleprompter stood above the screen; at 1280 x 800 and 2 the folder
// chooser's Cancel was below it.
TEST_P(WindowsFitTheScreenXvfb, EveryWindowOfOursLiesInsideTheUsableArea)
{
    runOnServer(QStringLiteral("WindowsOnX.DISABLED_FitTheScreen"),
                {QStringLiteral("QT_SCALE_FACTOR=") + QLatin1String(GetParam().scale),
                 QStringLiteral("CORVESSA_TEST_SCREEN=") + QLatin1String(GetParam().name)});
}
INSTANTIATE_TEST_SUITE_P(Screens, WindowsFitTheScreenXvfb,
                         ::testing::Values(Screen{"1366x768", "1.5", "Laptop1366At150"},
                                           Screen{"1280x800", "2", "Laptop1280At200"},
                                           Screen{"1280x800", "1.25", "Laptop1280At125"},
                                           Screen{"1024x768", "1", "Screen1024"},
                                           Screen{"1920x1080", "2", "FullHdAt200"}),
                         [](const auto& info) { return std::string(info.param.name); });

class WindowsOnX : public OnServerTest {
protected:
    void SetUp() override
    {
        OnServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        DialogFrames::install();
        m_input.emplace(std::make_shared<SyntheticAudioInput>());
        quietSources(home.file(QStringLiteral("Movies")));
        Prefs::shared().setCountdown(false);

        const auto track = [stealth = m_stealth](QWindow* w) { stealth->track(w); };
        m_confirm = std::make_shared<Confirm>(track);
        m_model = platformModel(m_stealth, m_confirm);
        const FloatingKit kit(PlatformLoader::loadFloatingSurfaces(), track);
        ToolbarHost::Setup setup;
        setup.kit = kit;
        setup.clicks = PlatformLoader::loadOutsideClickMonitor();
        setup.bar.tools = ToolActions::forModel(*m_model);
        m_host = std::make_unique<ToolbarHost>(*m_model, Prefs::shared(), std::move(setup));
        m_hints = std::make_unique<ShortcutHintController>(
            m_host->panel(), *m_model, Prefs::shared(),
            ShortcutHintController::Setup{kit, [this] { return m_confirm->isShowing(); }, {}, {}});
        m_tools = std::make_unique<ProgramTools>(std::function<std::vector<WindowInfo>()>{},
                                                 std::function<void(const QString&)>{}, std::function<bool()>{},
                                                 kit);
        m_host->setVisible(true);
        m_hints->refresh();
    }

    void TearDown() override
    {
        m_tools.reset();
        m_hints.reset();
        m_host.reset();
        m_model.reset();
        OnServerTest::TearDown();
    }

    static double scale() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }
    static QRect pixels(const QRectF& points)
    {
        return QRectF(points.topLeft() * scale(), points.size() * scale()).toAlignedRect();
    }
    static QPoint pixel(const QPoint& point) { return (QPointF(point) * scale()).toPoint(); }
    // The usable area in the server's pixels, never past the root window.
    QRect usable() const
    {
        const QRect root(0, 0, DisplayWidth(m_x, DefaultScreen(m_x)), DisplayHeight(m_x, DefaultScreen(m_x)));
        return pixels(QGuiApplication::primaryScreen()->availableGeometry()) & root;
    }
    // Mapped, and where Qt put it (within the rounding of the scale).
    bool settled(QWidget* window)
    {
        if (!window || !window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed())
            return false;
        const auto server = serverRect(window);
        const QRect qt = pixels(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
        const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
        return server && near(server->x(), qt.x()) && near(server->y(), qt.y()) && near(server->width(), qt.width())
            && near(server->height(), qt.height());
    }
    // The drawn part of `window` (less its transparent `margin` in points) on
    // the server lies inside the usable area.
    void expectInside(const char* what, QWidget* window, int margin = 0)
    {
        ASSERT_TRUE(waitFor([&] { return settled(window); })) << what << " never settled: " << serverGeometry(window);
        const int inset = int(std::floor(margin * scale()));
        const QRect drawn = serverRect(window)->adjusted(inset, inset, -inset, -inset);
        EXPECT_TRUE(usable().contains(drawn))
            << what << " at " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
            << " px on " << usable().width() << "x" << usable().height() << " at scale " << scale();
    }
    void expectBarAndHintsInside(const char* when)
    {
        SCOPED_TRACE(when);
        expectInside("the bar", &m_host->panel(), BarView::margin);
        // Every control the user reaches by its name.
        for (QWidget* control : m_host->bar().findChildren<QWidget*>()) {
            if (control->objectName().isEmpty() || !control->isVisible())
                continue;
            EXPECT_TRUE(usable().contains(pixels(QRect(control->mapToGlobal(QPoint(0, 0)), control->size()))))
                << control->objectName().toStdString() << " is off the screen";
        }
        ASSERT_TRUE(waitFor([&] { return m_hints->card() && m_hints->card()->isVisible(); }));
        expectInside("the shortcut hints", m_hints->card());
    }
    // Where the server has the pointer, in points.
    QPointF pointer() const
    {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_x, DefaultRootWindow(m_x), &root, &child, &x, &y, &wx, &wy, &mask);
        return QPointF(x, y) / scale();
    }
    QWidget* control(const char* name) { return m_host->bar().findChild<QWidget*>(QLatin1String(name)); }
    void clickControl(const char* name)
    {
        QWidget* w = control(name);
        ASSERT_TRUE(w && w->isVisible()) << name;
        click(pixel(w->mapToGlobal(w->rect().center())));
    }
    // Drags the bar by its background so that its top-left corner goes `by`.
    void dragBar(QPoint by)
    {
        QWidget& panel = m_host->panel();
        const QPoint grip = panel.mapToGlobal(QPoint(BarView::margin + 5, panel.height() / 2));
        LastMove seen(&panel);
        move(pixel(grip));
        button(true);
        for (int step = 1; step <= 10; ++step)
            move(pixel(grip + by * step / 10));
        // Let go once the bar has had the drag's last move, as a hand does,
        // then wait for it to settle. Settled on the server alone it may be a
        // move behind: the moves Qt reads after the release, once the bar has
        // settled, count for the window manager's and leave it there.
        const QPointF end = pointer();
        const bool followed = waitFor([&] {
            return m_host->docking().barDragging() && (seen.at - end).manhattanLength() <= 1 && settled(&panel);
        });
        button(false);
        ASSERT_TRUE(followed) << "the last move at " << seen.at.x() << "," << seen.at.y() << ", the drag's end at "
                              << end.x() << "," << end.y();
        const auto* glide = panel.findChild<QPropertyAnimation*>();
        ASSERT_TRUE(waitFor([&] {
            return !m_host->docking().barDragging() && !m_host->docking().settlePending()
                && glide->state() == QAbstractAnimation::Stopped && settled(&panel);
        }));
    }
    // A modal dialog runs its own loop: a timer finds it once it has settled on
    // the server inside the usable area and hands it to `answer`, which closes
    // it. After 30 s without that, it fails and is rejected.
    std::shared_ptr<bool> answerWhenSettled(const char* what, std::function<void(QWidget*)> answer)
    {
        auto answered = std::make_shared<bool>(false);
        auto* poll = new QTimer(qApp);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, poll, [=, this, tries = 0]() mutable {
            QWidget* dialog = QApplication::activeModalWidget();
            // The frame as the server has it: Qt's frame geometry of a file
            // dialog fitted to the screen may keep the place it had before.
            // A dialog taller than the screen hangs past it until the window
            // manager has framed it and it is fitted with its frame.
            const std::optional<QRect> frame = dialog ? serverFrameRect(dialog) : std::nullopt;
            if (!dialog || !settled(dialog) || !frame || !usable().contains(*frame)) {
                if (++tries <= 600)
                    return;
                const auto text = [](const QRect& r) {
                    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
                        + std::to_string(r.height());
                };
                ADD_FAILURE() << what << " never settled inside the usable area: "
                              << (dialog ? serverGeometry(dialog) + ", frame " + (frame ? text(*frame) : "none")
                                         : std::string("no dialog"));
                poll->deleteLater();
                if (auto* d = qobject_cast<QDialog*>(dialog))
                    d->reject();
                return;
            }
            *answered = true;
            poll->deleteLater();
            answer(dialog);
        });
        poll->start();
        return answered;
    }
    void shoot(const QString& what)
    {
        screenshot(QStringLiteral("windows-") + qEnvironmentVariable("CORVESSA_TEST_SCREEN") + QLatin1Char('-')
                   + what + QStringLiteral(".png"));
    }

    TempHome home;
    std::shared_ptr<Stealth> m_stealth = std::make_shared<Stealth>();
    std::shared_ptr<Confirm> m_confirm;
    std::optional<ServiceScope> m_input;
    std::unique_ptr<RecorderModel> m_model;
    std::unique_ptr<ToolbarHost> m_host;
    std::unique_ptr<ShortcutHintController> m_hints;
    std::unique_ptr<ProgramTools> m_tools;
};

ON_SERVER_TEST_F(WindowsOnX, FitTheScreen)
{
    // Ready, where it comes up at launch.
    expectBarAndHintsInside("at launch");
    shoot(QStringLiteral("ready"));

    // The menus of the sources at the end of the row.
    for (const char* source : {"system", "mic"}) {
        clickControl(source);
        ASSERT_TRUE(waitFor([&] { return m_host->menu().isVisible(); })) << source;
        expectInside(source, m_host->menu().panel(), FloatingMenuView::margin);
        shoot(QStringLiteral("menu-") + QLatin1String(source));
        m_host->menu().dismiss();
        ASSERT_TRUE(waitFor([&] { return !m_host->menu().isVisible(); }));
    }

    // Dragged to the middle of the screen, and towards its top right corner.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    dragBar(screen.center() - m_host->panel().geometry().center());
    expectBarAndHintsInside("dragged to the middle");
    shoot(QStringLiteral("middle"));
    dragBar(QPoint(screen.width(), -screen.height()));
    expectBarAndHintsInside("dragged to the top right");
    shoot(QStringLiteral("top-right"));

    // The teleprompter.
    m_tools->showTeleprompter();
    expectInside("the teleprompter", m_tools->teleprompter().panel());
    shoot(QStringLiteral("teleprompter"));
    m_tools->hideTeleprompter();

    // The folder chooser, closed by a click on its Cancel.
    const auto answered = answerWhenSettled("the folder chooser", [this](QWidget* dialog) {
        shoot(QStringLiteral("folder-chooser"));
        QAbstractButton* cancel = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
        click(pixel(cancel->mapToGlobal(cancel->rect().center())));
    });
    EXPECT_FALSE(FolderChooser::ask(nullptr, Prefs::shared(), QStringLiteral("Why it asks")));
    EXPECT_TRUE(*answered);

    // Recording, the bar dragged back towards the middle.
    dragBar(QPoint(-screen.width(), screen.height()) / 2);
    clickControl("record");
    ASSERT_TRUE(waitFor([&] { return m_model->phase().is(RecorderPhase::Kind::recording); }, 20000));
    ASSERT_TRUE(waitFor([&] { return control("pause") != nullptr; }));
    expectBarAndHintsInside("recording");
    shoot(QStringLiteral("recording"));

    // The stop question, answered with a click on its button.
    const auto stopped = answerWhenSettled("the stop question", [this](QWidget* question) {
        shoot(QStringLiteral("question"));
        for (QAbstractButton* b : question->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->text() == QStringLiteral("Stop and Save"))
                click(pixel(b->mapToGlobal(b->rect().center())));
        }
    });
    clickControl("stop");
    // Saving waits for the sound, which a busy machine delivers late.
    EXPECT_TRUE(waitFor([&] { return m_model->phase().is(RecorderPhase::Kind::saved); }, 120000))
        << "phase " << int(m_model->phase().kind) << (*stopped ? ", the question answered" : "");
    EXPECT_TRUE(*stopped);
}

} // namespace
} // namespace corvessa::test
