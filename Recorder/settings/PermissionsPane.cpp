/*
 * Shows one row for each of the screen, the microphone and the camera, and keeps them current
 * while the page is visible. Each row has a status icon and text, an action button and a detail
 * line. The two stateOf overloads map a Permissions status to a pane State, checking obstacles
 * before access. refresh redraws every row from that State and stores it. press then chooses the
 * button's action from the State the last refresh stored. A 500 ms timer runs only between
 * showEvent and hideEvent and calls tick, which has the model re-probe on every other tick before
 * refreshing. The model may be null, in which case reads and requests go through Permissions
 * alone.
 */
#include "settings/PermissionsPane.h"

#include "model/RecorderModel.h"
#include "platform/DesktopSettingsProgram.h"
#include "prefs/Loc.h"
#include "settings/SettingRow.h"
#include "settings/SettingsLayout.h"
#include "toolbar/kit/Symbols.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace corvessa {

namespace {

constexpr int kRefreshMs = 500;
const QColor kWarn(255, 199, 0);
const QColor kGreen(52, 199, 89);


// Gives the suffix used in each row's object names; values outside the first two cases, camera
// included, give "camera".
QString kindName(Permissions::Kind kind)
{
    switch (kind) {
    case Permissions::Kind::screen:
        return QStringLiteral("screen");
    case Permissions::Kind::microphone:
        return QStringLiteral("microphone");
    case Permissions::Kind::camera:
        break;
    }
    return QStringLiteral("camera");
}

} // namespace

PermissionsPane::PermissionsPane(std::shared_ptr<Permissions> permissions, RecorderModel* model,
                                 QString settingsProgram, QWidget* parent)
    : QWidget(parent)
    , m_permissions(std::move(permissions))
    , m_model(model)
    , m_settingsProgram(std::move(settingsProgram))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Each button finds its row by index rather than by pointer, so growing m_rows does not break
    // the connections.
    m_rows.reserve(3);
    // The last argument names the privacy page handed to openSettings when the button opens
    // settings.
    addRow(Permissions::Kind::screen, Loc::text(QStringLiteral("Screen Recording")),
           Loc::text(QStringLiteral("Required for Screen Recording. Also covers System Audio.")), QStringLiteral("Privacy_ScreenCapture"));
    addRow(Permissions::Kind::microphone, Loc::text(QStringLiteral("Microphone")),
           Loc::text(QStringLiteral("Records your voice. Turn it off if you don't need it.")), QStringLiteral("Privacy_Microphone"));
    addRow(Permissions::Kind::camera, Loc::text(QStringLiteral("Camera")), Loc::text(QStringLiteral("Records your face. Turn it off if you don't need it.")),
           QStringLiteral("Privacy_Camera"));

    auto* footnote = new QLabel(Loc::text(QStringLiteral("Permissions are requested only when you click “Grant Access”.")), this);
    footnote->setWordWrap(true);
    SettingsLayout::greyText(footnote);
    // Under the status column.
    auto* footLine = new QHBoxLayout;
    footLine->setContentsMargins(SettingsLayout::controlIndent, 12, 0, 0);
    footLine->addWidget(footnote, 1);
    layout->addLayout(footLine);

    // Only configured here; showEvent starts the timer, so nothing is probed before the page is
    // shown.
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &PermissionsPane::tick);
    // Fills every row once, so the page has text before the first show.
    refresh();
}

PermissionsPane::State PermissionsPane::stateOf(Permissions::Kind kind, const Permissions::Status& status)
{
    // An obstacle outranks access: a status reporting serviceDown shows as serviceDown even when
    // access reads granted.
    switch (status.obstacle) {
    case Permissions::Obstacle::serviceDown:
        return State::serviceDown;
    case Permissions::Obstacle::noDevice:
        return State::noDevice;
    case Permissions::Obstacle::none:
        break;
    }
    return stateOf(kind, status.access);
}

PermissionsPane::State PermissionsPane::stateOf(Permissions::Kind kind, Permissions::Access access)
{
    switch (access) {
    case Permissions::Access::granted:
        return State::granted;
    case Permissions::Access::denied:
        // The screen's check only tells granted or not: asking again is the way on.
        return kind == Permissions::Kind::screen ? State::undetermined : State::denied;
    case Permissions::Access::notDetermined:
        break;
    }
    // notDetermined, and any access value not listed above, map to undetermined, which offers
    // Grant Access.
    return State::undetermined;
}

void PermissionsPane::addRow(Permissions::Kind kind, const QString& title, const QString& detail, const QString& page)
{
    auto* block = new QWidget(this);
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(0, 8, 0, 8);
    grid->setHorizontalSpacing(SettingRow::spacing);
    grid->setVerticalSpacing(4);

    // Holds kind, page and base detail; the widgets are filled in below and the state is set by
    // refresh.
    Row row{kind, page, detail};
    auto* titleLabel = new QLabel(title, block);
    // Same title width and column spacing as SettingRow, so these rows line up with the rows of
    // the other pages.
    titleLabel->setFixedWidth(SettingRow::titleWidth);
    titleLabel->setWordWrap(true);
    grid->addWidget(titleLabel, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* status = new QWidget(block);
    auto* statusLine = new QHBoxLayout(status);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(4);
    row.statusIcon = new QLabel(status);
    row.status = new QLabel(status);
    row.status->setObjectName(QStringLiteral("status-") + kindName(kind));
    statusLine->addWidget(row.statusIcon);
    statusLine->addWidget(row.status);
    // A fixed size keeps the status at its text width; column 2's stretch absorbs the rest, so the
    // button sits right after the status.
    status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    grid->addWidget(status, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

    row.button = new QPushButton(block);
    row.button->setObjectName(QStringLiteral("button-") + kindName(kind));
    grid->addWidget(row.button, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(2, 1);

    row.detailLabel = new QLabel(detail, block);
    row.detailLabel->setWordWrap(true);
    row.detailLabel->setObjectName(QStringLiteral("detail-") + kindName(kind));
    SettingsLayout::greyText(row.detailLabel);
    // The detail spans columns 1 and 2 of the second grid row, under the status and the button,
    // leaving the title column empty.
    grid->addWidget(row.detailLabel, 1, 1, 1, 2);

    // Taken before push_back, so it equals the new row's position; the click reads m_rows[index]
    // and sees the state the latest refresh stored.
    const size_t index = m_rows.size();
    connect(row.button, &QPushButton::clicked, this, [this, index] { press(m_rows[index]); });
    m_rows.push_back(row);
    layout()->addWidget(block);
}

void PermissionsPane::refresh()
{
    const QPalette plain = palette();
    for (Row& row : m_rows) {
        // Recomputed on every pass from a fresh status, so a row can move between any two states.
        row.state = stateOf(row.kind, m_permissions->status(row.kind));
        // The model follows the cameras coming and going; the platform's check
        // only sees whether any video device exists.
        if (row.kind == Permissions::Kind::camera && row.state == State::granted && m_model &&
            m_model->cameraDevices().empty())
            row.state = State::noDevice;
        const bool granted = row.state == State::granted;
        const bool absent = row.state == State::noDevice;
        // Granted rows are green and camera-absent rows grey; serviceDown, denied and undetermined
        // all use the warning colour.
        const QColor tint = granted ? kGreen : absent ? palette().color(QPalette::PlaceholderText) : kWarn;
        // The 13-point symbol is drawn at the widget's device pixel ratio, so it stays sharp on
        // high-density screens.
        row.statusIcon->setPixmap(Symbols::pixmap(granted  ? QStringLiteral("checkmark.circle.fill")
                                                  : absent ? QStringLiteral("video.slash")
                                                           : QStringLiteral("exclamationmark.circle.fill"),
                                                  13, tint, devicePixelRatioF()));
        row.status->setText(statusText(row.state));
        SettingsLayout::setTextColour(row.status, tint);

        // Where nothing was refused there is nothing to grant or to open:
        // the button reads the state again.
        const bool check = row.state == State::serviceDown || absent;
        // Check Again for serviceDown or noDevice, Grant Access for undetermined, and Open System
        // Settings for granted or denied.
        const bool grant = row.state == State::undetermined;
        row.button->setText(check   ? Loc::text(QStringLiteral("Check Again"))
                            : grant ? Loc::text(QStringLiteral("Grant Access"))
                                    : Loc::text(QStringLiteral("Open System Settings")));
        // Check and grant are always enabled; the settings action is enabled only when a desktop
        // settings program was found. For example, a granted row with an empty program name is
        // disabled and shows the tooltip below.
        row.button->setEnabled(check || grant || !m_settingsProgram.isEmpty());
        row.button->setToolTip(row.button->isEnabled() ? QString()
                                                       : Loc::text(QStringLiteral("No settings program of this desktop was found.")));
        // Prominent: the accent colour, except for a granted row.
        QPalette buttonPalette = plain;
        // Every row starts from the plain palette, so a row that becomes granted loses the accent
        // it had on the previous refresh.
        if (!granted && !absent && row.button->isEnabled()) {
            // The Disabled group keeps its normal colours.
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                buttonPalette.setColor(group, QPalette::Button, plain.color(group, QPalette::Highlight));
                buttonPalette.setColor(group, QPalette::ButtonText, plain.color(group, QPalette::HighlightedText));
            }
        }
        row.button->setPalette(buttonPalette);

        // A camera node that refuses us is almost always a missing group membership.
        QString detail = row.detail;
        if (row.kind == Permissions::Kind::camera && row.state == State::denied)
            detail += QLatin1Char(' ')
                + Loc::text(QStringLiteral("The camera refused to open: add your account to the \"video\" group and log in again."));
        if (row.state == State::serviceDown)
            detail += QLatin1Char(' ')
                + Loc::text(QStringLiteral("The sound server (PulseAudio or PipeWire) isn't answering, so nothing was "
                                           "refused: start it, or log out and back in. This page checks again by itself."));
        if (absent)
            detail += QLatin1Char(' ')
                + Loc::text(QStringLiteral("No camera is connected. Plug one in; it shows here as soon as it's found."));
        row.detailLabel->setText(detail);
    }
}

// denied and undetermined share the same text; only their buttons differ.
QString PermissionsPane::statusText(State state)
{
    switch (state) {
    case State::granted:
        return Loc::text(QStringLiteral("Granted"));
    case State::serviceDown:
        return Loc::text(QStringLiteral("Sound Server Not Answering"));
    case State::noDevice:
        return Loc::text(QStringLiteral("No Camera Connected"));
    case State::denied:
    case State::undetermined:
        break;
    }
    return Loc::text(QStringLiteral("Not Granted"));
}

void PermissionsPane::press(const Row& row)
{
    // A model, when present, re-probes first; refresh then reads the result straight away.
    if (row.state == State::serviceDown || row.state == State::noDevice) {
        if (m_model)
            m_model->refreshPermissions();
        refresh();
        return;
    }
    // undetermined is the only state that asks the user; a denied screen also lands here, since
    // stateOf maps it to undetermined.
    if (row.state == State::undetermined) {
        grant(row.kind);
        return;
    }
    // Logged by the service; Linux has no privacy page, so the desktop's settings open.
    m_permissions->openSettings(row.page);
    // Reached only from an enabled button, which in this state requires a non-empty program name.
    DesktopSettingsProgram::start(m_settingsProgram);
}

void PermissionsPane::grant(Permissions::Kind kind)
{
    // The callbacks may run after the pane is destroyed; the QPointer becomes null then, so they
    // refresh only a pane that still exists.
    QPointer<PermissionsPane> self(this);
    const auto again = [self] {
        if (self)
            self->refresh();
    };
    if (m_model) {
        switch (kind) {
        case Permissions::Kind::screen:
            // Takes no callback; the timer's next refresh shows the outcome.
            m_model->perm().requestScreen();
            break;
        case Permissions::Kind::microphone:
            m_model->perm().requestMic(again);
            break;
        case Permissions::Kind::camera:
            m_model->perm().requestCamera(again);
            break;
        }
    } else {
        // The answer may come on another thread; the next refresh shows it.
        m_permissions->request(kind, [](Permissions::Access) {});
    }
    // Refreshes at once for any change the request made synchronously; later answers arrive
    // through the callbacks or the timer.
    refresh();
}

void PermissionsPane::tick()
{
    // Each probe may open a connection to the sound server: the states are
    // read every 0.5 s, the model's devices and flags only every second.
    if (m_model && m_ticks++ % 2 == 0)
        m_model->refreshPermissions();
    refresh();
}

void PermissionsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reset so the first tick on showing re-probes at once, since 0 % 2 == 0, rather than waiting
    // for the timer.
    m_ticks = 0;
    tick();
    m_timer.start();
}

void PermissionsPane::hideEvent(QHideEvent* event)
{
    // Stopped while hidden, so the sound server is not probed for a page nobody sees.
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace corvessa
