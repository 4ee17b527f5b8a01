/*
 * Builds the audio settings page: a microphone section with switch, device picker, level meter,
 * gain and temporary mute, then a system audio section with switch, meter, gain and speaker
 * muting. User edits go straight to RecorderModel. Every model change except elapsed time calls
 * refresh, which rewrites all widgets from the model. Refresh writes to the checkboxes and the
 * picker under signal blockers, so these writes never trigger the edit handlers. Showing and
 * hiding the pane report to the model through setOpen, which also restarts monitoring in the ready
 * phase.
 */
#include "settings/AudioPane.h"

#include "model/RecorderModel.h"
#include "prefs/Loc.h"
#include "settings/SettingRow.h"
#include "settings/SettingsLayout.h"
#include "toolbar/kit/GainSlider.h"
#include "toolbar/kit/HMeter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvessa {

namespace {

// Fixed pixel width of the microphone picker.
constexpr int kPickerWidth = 200;
// Segment count given to both level meters.
constexpr int kSegments = 32;
// At or below this gain a source is silent.
constexpr double kSilentDB = -48;

// Grey secondary label, used for the "is off" notes and the explanations beside checkboxes.
QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    SettingsLayout::greyText(label);
    return label;
}

// Red label for a source's problem text; it starts empty and refresh fills it in.
QLabel* problem(QWidget* parent)
{
    auto* label = new QLabel(parent);
    SettingsLayout::setTextColour(label, Qt::red);
    return label;
}

// An orange triangle and a text of at most two lines, under the control column.
QWidget* warning(const QString& text, QWidget* parent)
{
    // The icon is size 13; the left margin of controlIndent lines the warning up under the
    // controls, with 4 px above and below.
    QWidget* box = SettingsLayout::warningLine(QStringLiteral("exclamationmark.triangle.fill"), 13, text, parent);
    box->layout()->setContentsMargins(SettingsLayout::controlIndent, 4, 0, 4);
    return box;
}

// Two widgets side by side, 10 px apart and centred vertically; the trailing stretch keeps them at
// the left.
QWidget* pair(QWidget* first, QWidget* second, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(first, 0, Qt::AlignVCenter);
    line->addWidget(second, 0, Qt::AlignVCenter);
    line->addStretch();
    return box;
}

// Whichever of a problem text, a meter and an "is off" note applies shows.
QWidget* stack(std::initializer_list<QWidget*> parts, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    // Every part stays in the layout; for both callers refresh keeps exactly one of the three
    // visible, so they take turns in the same place.
    for (QWidget* part : parts)
        line->addWidget(part);
    line->addStretch();
    return box;
}

} // namespace

AudioPane::AudioPane(RecorderModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_micSwitch = new QCheckBox(this);
    m_micSwitch->setObjectName(QStringLiteral("micOn"));
    // The handler calls tapMic only when the box disagrees with the model, then refresh rereads
    // the model, so the box ends up showing whatever state the model settled on.
    connect(m_micSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_model.micOn())
            m_model.tapMic();
        refresh();
    });
    m_picker = new QComboBox(this);
    m_picker->setFixedWidth(kPickerWidth);
    // A choice reaches the model only while the phase is idle; otherwise refresh moves the picker
    // back to the model's current micID.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (m_model.phase().isIdle())
            m_model.selectMic(m_picker->itemData(index).toString());
        refresh();
    });
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("Microphone")), {}, pair(m_micSwitch, m_picker, this),
                                     this));
    // Refresh shows this only when the microphone is on but not authorized.
    m_micAccess = warning(Loc::text(QStringLiteral("Microphone access is required. Click “Allow”.")), this);
    layout->addWidget(m_micAccess);

    m_micProblem = problem(this);
    m_micMeter = new HMeter(model.meters(), true, false, kSegments, this);
    m_micOff = note(Loc::text(QStringLiteral("Microphone Is Off")), this);
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("Microphone Level")), {},
                                     stack({m_micProblem, m_micMeter, m_micOff}, this), this));

    // The slider reads and writes the model through these two callbacks; refresh calls its refresh
    // to reread the gain.
    m_micGain = new GainSlider([this] { return m_model.micGainDB(); }, [this](double dB) { m_model.setMicGainDB(dB); },
                               this);
    m_micGain->setToolTip(
        Loc::text(QStringLiteral("0 dB is the center. Drag all the way left to mute. The maximum is +12 dB.")));
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("Microphone Gain")), {}, m_micGain, this));

    m_mute = new QCheckBox(this);
    // The model changes only on a real difference, and gainChanged is called after setMicMuted;
    // this handler does not call refresh itself.
    connect(m_mute, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_model.micMuted()) {
            m_model.setMicMuted(on);
            m_model.gainChanged();
        }
    });
    layout->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Temporary Mute")), {},
        pair(m_mute, note(Loc::text(QStringLiteral("Use Shortcut to Toggle During Recording; Gain Unchanged")), this), this),
        this));

    // Sunken rule between the microphone and system audio sections, with 6 px of space on each
    // side.
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(6);
    layout->addWidget(divider);
    layout->addSpacing(6);

    m_sysSwitch = new QCheckBox(this);
    m_sysSwitch->setObjectName(QStringLiteral("systemAudio"));
    // The comparison uses the same value refresh shows. For example, if systemAudio is set but not
    // authorized, the box shows off; a click to on differs from false, so tapSystem is called.
    connect(m_sysSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (on != (m_model.systemAudio() && m_model.sysAuthorized()))
            m_model.tapSystem();
        refresh();
    });
    // Starts empty; refresh picks its text according to the phase.
    m_sysNote = note(QString(), this);
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("System Audio")), {}, pair(m_sysSwitch, m_sysNote, this),
                                     this));
    m_sysAccess = warning(Loc::text(QStringLiteral("System Audio access is required. Click “Allow”.")), this);
    layout->addWidget(m_sysAccess);

    m_sysProblem = problem(this);
    m_sysMeter = new HMeter(model.meters(), false, false, kSegments, this);
    m_sysOff = note(Loc::text(QStringLiteral("System Audio Is Off")), this);
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("System Audio Level")), {},
                                     stack({m_sysProblem, m_sysMeter, m_sysOff}, this), this));

    m_sysGain = new GainSlider([this] { return m_model.sysGainDB(); }, [this](double dB) { m_model.setSysGainDB(dB); },
                               this);
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("System Audio Gain")), {}, m_sysGain, this));

    m_speakers = new QCheckBox(this);
    // Only writes on a real difference.
    connect(m_speakers, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_model.muteSpeakers())
            m_model.setMuteSpeakers(on);
    });
    layout->addWidget(new SettingRow(
        Loc::text(QStringLiteral("Mute Speakers During Recording")), {},
        pair(m_speakers, note(Loc::text(QStringLiteral("Speakers Silent, Audio Captured to File")), this), this), this));
    // Refresh shows this while the microphone is on and authorized and speaker muting is off.
    m_echo = warning(Loc::text(QStringLiteral("Sound from your speakers is picked up by the microphone and causes echo. "
                                              "Wear headphones or turn on “Mute Speakers During Recording”.")),
                     this);
    layout->addWidget(m_echo);

    // The elapsed time ticks ten times a second while recording and shows nowhere here.
    connect(&model, &RecorderModel::changed, this, [this](RecorderModel::Field field) {
        // All other fields cause a full refresh.
        if (field != RecorderModel::Field::elapsed)
            refresh();
    });
    // Initial fill, before any model change arrives.
    refresh();
}

AudioPane::~AudioPane()
{
    // Reports the pane closed if it is destroyed while still shown; setOpen does nothing if
    // hideEvent already did so.
    setOpen(false);
}

void AudioPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Opening is reported after the base class has handled the event.
    setOpen(true);
}

void AudioPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    setOpen(false);
}

// Repeated calls with the same value return early, so show after show, or a hide followed by
// destruction, reaches the model only once. In the ready phase every real open or close also calls
// startMonitor.
void AudioPane::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    m_model.setAudioPaneOpen(open);
    if (m_model.phase().is(RecorderPhase::Kind::ready))
        m_model.startMonitor();
}

void AudioPane::refresh()
{
    const RecorderPhase& phase = m_model.phase();
    const bool micOn = m_model.micOn();
    const bool micAuthorized = m_model.micAuthorized();
    {
        const QSignalBlocker block(m_micSwitch);
        m_micSwitch->setChecked(micOn);
    }
    m_micSwitch->setEnabled(m_model.canToggleMicNow());

    {
        const QSignalBlocker block(m_picker);
        // The list is rebuilt only when the count, the order, a name or a description differs. For
        // example, the same two devices in the same order keep `same` true, and the list is left
        // alone.
        const std::vector<AudioDevice> devices = m_model.visibleMicDevices();
        bool same = int(devices.size()) == m_picker->count();
        for (int i = 0; same && i < m_picker->count(); ++i)
            same = m_picker->itemData(i).toString() == devices[size_t(i)].name &&
                   m_picker->itemText(i) == devices[size_t(i)].description;
        if (!same) {
            m_picker->clear();
            for (const AudioDevice& device : devices)
                m_picker->addItem(device.description, device.name);
        }
        // With no micID, or an ID not in the list (findData gives -1), the picker shows no
        // selection.
        m_picker->setCurrentIndex(m_model.micID() ? m_picker->findData(*m_model.micID()) : -1);
    }
    // The device can be chosen only while idle, with the microphone on and authorized.
    m_picker->setEnabled(phase.isIdle() && micOn && micAuthorized);
    m_micAccess->setVisible(micOn && !micAuthorized);

    const std::optional<QString>& micProblem = m_model.micProblem();
    m_micProblem->setVisible(bool(micProblem));
    m_micProblem->setText(micProblem.value_or(QString()));
    m_micMeter->setVisible(!micProblem && micOn && micAuthorized);
    // The meter draws as muted under temporary mute or at gain of -48 dB or lower; exactly -48
    // already counts.
    m_micMeter->setMuted(m_model.micMuted() || m_model.micGainDB() <= kSilentDB);
    m_micOff->setVisible(!micProblem && !(micOn && micAuthorized));
    m_micGain->refresh();
    {
        const QSignalBlocker block(m_mute);
        m_mute->setChecked(m_model.micMuted());
    }

    // The switch shows on only when system audio is both requested and authorized.
    const bool sysOn = m_model.systemAudio() && m_model.sysAuthorized();
    {
        const QSignalBlocker block(m_sysSwitch);
        m_sysSwitch->setChecked(sysOn);
    }
    m_sysSwitch->setEnabled(m_model.canToggleSysNow());
    // While live, if system recording did not start this session, the note says so instead of the
    // usual explanation.
    m_sysNote->setText(phase.isLive() && !m_model.recSysStarted()
                           ? Loc::text(QStringLiteral("This Recording Session Is Off; Stop Recording to Enable"))
                           : Loc::text(QStringLiteral("Records Only System Audio, Not Microphone")));
    // The warning depends on the request alone, not on sysOn, so it shows while access is still
    // missing.
    m_sysAccess->setVisible(m_model.systemAudio() && !m_model.sysAuthorized());

    const std::optional<QString>& sysProblem = m_model.sysProblem();
    m_sysProblem->setVisible(bool(sysProblem));
    m_sysProblem->setText(sysProblem.value_or(QString()));
    m_sysMeter->setVisible(!sysProblem && sysOn);
    // System audio has no temporary mute, so only the gain can mute this meter.
    m_sysMeter->setMuted(m_model.sysGainDB() <= kSilentDB);
    m_sysOff->setVisible(!sysProblem && !sysOn);
    m_sysGain->refresh();
    {
        const QSignalBlocker block(m_speakers);
        m_speakers->setChecked(m_model.muteSpeakers());
    }
    // The echo warning needs a live microphone and unmuted speakers.
    m_echo->setVisible(micOn && micAuthorized && !m_model.muteSpeakers());
}

} // namespace corvessa
