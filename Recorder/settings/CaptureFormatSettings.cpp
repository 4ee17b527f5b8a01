/*
 * Builds a two-picker settings widget for resolution and frame rate, serving either the camera or
 * the screen capture as fixed once by the `camera` flag. A user's choice goes to the
 * RecorderModel's setter, and then both pickers are rebuilt. Rebuilds also run when the model
 * reports a change to capabilities, camera state or phase, and when one of four watched pref keys
 * changes. refresh sends the work to refreshCamera or refreshScreen. Each one lists entries,
 * selects the one tagged with the stored pref through `fill`, and enables the pickers only as far
 * as the model allows.
 */
#include "settings/CaptureFormatSettings.h"

#include "capture/VideoRateLabel.h"
#include "model/RecorderModel.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "settings/PrefsWatch.h"
#include "settings/SettingRow.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QVariant>
#include <QVBoxLayout>

namespace corvessa {

namespace {

constexpr int kPickerWidth = 280;

QComboBox* picker(QWidget* parent, const char* name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFixedWidth(kPickerWidth);
    return box;
}

using Entries = QList<std::pair<QString, QVariant>>;

// Fills a picker and selects the entry tagged `current`.
void fill(QComboBox* box, const Entries& entries, const QVariant& current)
{
    // Blocking keeps the clear, the adds and the selection change from emitting index-change
    // signals while the list is rebuilt.
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& [label, tag] : entries)
        box->addItem(label, tag);
    // findData gives -1 when no entry carries `current`, and max turns that into the first entry.
    // For example, entries tagged 720 and 1080 with a stored 900 show 720, while the pref stays
    // 900.
    box->setCurrentIndex(std::max(0, box->findData(current)));
}

} // namespace

CaptureFormatSettings::CaptureFormatSettings(RecorderModel& model, Prefs& prefs, bool camera, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_prefs(prefs)
    , m_camera(camera)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The object names differ by mode, so a camera and a screen instance can coexist with distinct
    // names.
    m_size = picker(this, camera ? "cameraSize" : "screenSize");
    m_rate = picker(this, camera ? "cameraRate" : "screenRate");
    m_sizeRow = new SettingRow(camera ? Loc::text(QStringLiteral("Resolution"))
                                      : Loc::text(QStringLiteral("Screen Resolution")),
                               {}, m_size, this);
    layout->addWidget(m_sizeRow);
    // The rate row's description is fixed, while the size row's description is replaced on every
    // refresh.
    layout->addWidget(new SettingRow(Loc::text(QStringLiteral("Frame Rate")),
                                     Loc::text(QStringLiteral(
                                         "Only frame rates supported at the selected resolution are listed.")),
                                     m_rate, this));

    // A choice the model turns down leaves the picker on the value in use.
    connect(m_size, &QComboBox::activated, this, [this](int index) {
        // Camera sizes are tagged with string ids and screen sizes with ints. The conversion here
        // must match the tag type written by refreshCamera and refreshScreen.
        if (m_camera)
            m_model.setCameraSize(m_size->itemData(index).toString());
        else
            m_model.setScreenSize(m_size->itemData(index).toInt());
        // The rebuild also relists the rates, which for the camera depend on the size id stored in
        // prefs.
        refresh();
    });
    connect(m_rate, &QComboBox::activated, this, [this](int index) {
        // Camera rates are tagged as doubles, and screen rates as ints.
        if (m_camera)
            m_model.setCameraRate(m_rate->itemData(index).toDouble());
        else
            m_model.setScreenRate(m_rate->itemData(index).toInt());
        refresh();
    });
    // Any other model field is ignored here.
    connect(&m_model, &RecorderModel::changed, this, [this](RecorderModel::Field field) {
        using F = RecorderModel::Field;
        if (field == F::screenCapabilities || field == F::cameraCapabilities || field == F::cameraReady ||
            field == F::cameraOn || field == F::cameraAuthorized || field == F::phase)
            refresh();
    });
    // Both modes' keys are watched, so each instance also rebuilds when the other mode's prefs
    // change.
    PrefsWatch::on(this, prefs,
                   {Prefs::Key::outputSize, Prefs::Key::fps, Prefs::Key::cameraSizeID, Prefs::Key::cameraFrameRate},
                   [this] { refresh(); });
}

void CaptureFormatSettings::refresh()
{
    if (m_camera)
        refreshCamera();
    else
        refreshScreen();
}

void CaptureFormatSettings::refreshCamera()
{
    const TextLookup text = [](const QString& english) { return Loc::text(english); };
    const QString notConnected = Loc::text(QStringLiteral("Not Connected"));
    // The camera counts as available only when it is ready, on and authorized all at once.
    const bool available = m_model.cameraReady() && m_model.cameraOn() && m_model.cameraAuthorized();
    const auto& caps = m_model.cameraCapabilities();
    m_sizeRow->setDesc(available ? Loc::text(QStringLiteral("Options follow the connected device. Your choice is "
                                                            "remembered for each device."))
                                 : Loc::text(QStringLiteral(
                                       "Connect a camera to choose its resolution and frame rate.")));
    const QString sizeID = m_prefs.cameraSizeID();
    const double rate = m_prefs.cameraFrameRate();
    // The placeholders carry the stored values, so `fill` finds a match and the pickers show "Not
    // Connected" rather than a mismatched entry.
    Entries sizes{{notConnected, sizeID}};
    Entries rates{{notConnected, rate}};
    // When the camera is available but no capabilities exist, both placeholders remain.
    if (available && caps) {
        sizes.clear();
        for (const VideoDimensions& size : caps->sizes())
            sizes.append({size.title(), size.id()});
        // If the stored size id does not parse, the sizes are listed but the rate picker keeps its
        // placeholder.
        if (const auto chosen = VideoDimensions::fromId(sizeID)) {
            rates.clear();
            for (double r : caps->rates(*chosen))
                rates.append({videoRateLabel(r, text), r});
        }
    }
    fill(m_size, sizes, sizeID);
    fill(m_rate, rates, rate);
    // Enablement comes only from the model, independent of availability, so a placeholder picker
    // can still be enabled.
    const bool editable = m_model.canEditCameraFormat();
    m_size->setEnabled(editable);
    m_rate->setEnabled(editable);
}

void CaptureFormatSettings::refreshScreen()
{
    // Unlike the camera, the only gate here is whether capabilities exist.
    const auto caps = m_model.screenCapabilities();
    const TextLookup text = [](const QString& english) { return Loc::text(english); };
    const QString notConnected = Loc::text(QStringLiteral("Not Connected"));
    m_sizeRow->setDesc(caps ? Loc::text(QStringLiteral(
                                  "Options follow the connected device. Your choice is remembered for each device."))
                            : Loc::text(QStringLiteral("Select a recording source and grant screen access to choose "
                                                       "its resolution and frame rate.")));
    Entries sizes;
    Entries rates;
    if (caps) {
        // With capabilities that list no resolutions or rates, the matching picker ends up empty
        // and has no placeholder.
        for (int side : caps->resolutions())
            sizes.append({caps->label(side, text), side});
        for (int rate : caps->frameRates())
            rates.append({videoRateLabel(rate, text), rate});
    } else {
        // The placeholder carries the value in use, so the selection matches an entry.
        sizes.append({notConnected, m_prefs.outputSize()});
        rates.append({notConnected, m_prefs.fps()});
    }
    // A stored size missing from the capabilities selects the first entry, without writing it
    // back.
    fill(m_size, sizes, m_prefs.outputSize());
    fill(m_rate, rates, m_prefs.fps());
    const bool editable = m_model.canEditScreenFormat();
    m_size->setEnabled(editable);
    m_rate->setEnabled(editable);
}

} // namespace corvessa
