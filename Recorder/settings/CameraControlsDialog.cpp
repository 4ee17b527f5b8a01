/*
 * Non-modal dialog listing one camera's picture controls from CameraService. Switch controls
 * become checkboxes and ranged controls become sliders with a number beside them; every change
 * goes to the service at once. open chooses the camera (the model's cameraID, else the first
 * listed device), builds a dialog that deletes itself on close, and hands it to
 * FloatingWindow::track. Restore Defaults sets each widget back to its default. Those widget
 * changes reach the service through the normal handlers, but only where the value actually
 * changes.
 */
#include "settings/CameraControlsDialog.h"

#include "model/RecorderModel.h"
#include "platform/CameraService.h"
#include "prefs/Loc.h"
#include "toolbar/kit/FloatingWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace corvessa {

namespace {

// Pixel widths of each slider and of its number column.
constexpr int kSliderWidth = 220;
constexpr int kValueWidth = 52;

} // namespace

CameraControlsDialog::CameraControlsDialog(std::shared_ptr<CameraService> service, QString cameraId, QWidget* parent)
    : QDialog(parent)
    , m_service(std::move(service))
    , m_cameraId(std::move(cameraId))
{
    setWindowTitle(Loc::text(QStringLiteral("Video Effects")));
    build();
}

// English title for a kind, used as the widget's object name and passed through Loc::text for
// display. backlightCompensation breaks out to the final return.
QString CameraControlsDialog::englishTitle(CameraPictureControl::Kind kind)
{
    switch (kind) {
    case CameraPictureControl::Kind::brightness:
        return QStringLiteral("Brightness");
    case CameraPictureControl::Kind::contrast:
        return QStringLiteral("Contrast");
    case CameraPictureControl::Kind::saturation:
        return QStringLiteral("Saturation");
    case CameraPictureControl::Kind::autoWhiteBalance:
        return QStringLiteral("Automatic White Balance");
    case CameraPictureControl::Kind::whiteBalance:
        return QStringLiteral("White Balance");
    case CameraPictureControl::Kind::backlightCompensation:
        break;
    }
    return QStringLiteral("Backlight Compensation");
}

void CameraControlsDialog::build()
{
    // The titles, where the key scanner sees them.
    static const char* const titles[] = {Loc::mark("Brightness"), Loc::mark("Contrast"), Loc::mark("Saturation"),
                                         Loc::mark("Automatic White Balance"), Loc::mark("White Balance"),
                                         Loc::mark("Backlight Compensation")};
    (void)titles;

    // Built once from the constructor.
    auto* layout = new QVBoxLayout(this);
    // An empty camera ID skips the service query, so the "No camera" message shows instead of the
    // "no picture controls" one.
    const std::vector<CameraPictureControl> controls =
        m_cameraId.isEmpty() ? std::vector<CameraPictureControl>{} : m_service->controls(m_cameraId);
    if (controls.empty()) {
        auto* none = new QLabel(m_cameraId.isEmpty() ? Loc::text(QStringLiteral("No camera is connected."))
                                                     : Loc::text(QStringLiteral("This camera offers no picture controls.")),
                                this);
        none->setObjectName(QStringLiteral("none"));
        layout->addWidget(none);
    }
    // Columns are title, control, and, for sliders only, the current number.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    int row = 0;
    // One reset per control, collected while building.
    std::vector<std::function<void()>> resets;
    for (const CameraPictureControl& control : controls) {
        const CameraPictureControl::Kind kind = control.kind;
        grid->addWidget(new QLabel(Loc::text(englishTitle(kind)), this), row, 0);
        if (control.isSwitch) {
            auto* box = new QCheckBox(this);
            box->setObjectName(englishTitle(kind));
            box->setAccessibleName(Loc::text(englishTitle(kind)));
            // Any nonzero value counts as on, and the handler sends exactly 1 or 0.
            box->setChecked(control.value != 0);
            connect(box, &QCheckBox::toggled, this,
                    [this, kind](bool on) { m_service->setControl(m_cameraId, kind, on ? 1 : 0); });
            grid->addWidget(box, row, 1);
            resets.push_back([box, on = control.defaultValue != 0] { box->setChecked(on); });
        } else {
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setObjectName(englishTitle(kind));
            slider->setAccessibleName(Loc::text(englishTitle(kind)));
            slider->setFixedWidth(kSliderWidth);
            // Range and single step come straight from the camera's control.
            slider->setRange(control.minimum, control.maximum);
            slider->setSingleStep(control.step);
            // The page step is a tenth of the range, but never less than one step. For example, a
            // range of 0..255 with step 1 gives 25 after integer division.
            slider->setPageStep(std::max(control.step, (control.maximum - control.minimum) / 10));
            slider->setValue(control.value);
            auto* value = new QLabel(QString::number(control.value), this);
            // A fixed-width font keeps the digits from shifting as the number changes.
            value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            value->setFixedWidth(kValueWidth);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Both the label and the service are updated on every value change, including changes
            // made by Restore Defaults.
            connect(slider, &QSlider::valueChanged, this, [this, kind, value](int v) {
                value->setText(QString::number(v));
                m_service->setControl(m_cameraId, kind, v);
            });
            grid->addWidget(slider, row, 1);
            grid->addWidget(value, row, 2);
            resets.push_back([slider, v = control.defaultValue] { slider->setValue(v); });
        }
        ++row;
    }
    layout->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(Loc::text(QStringLiteral("Done")));
    // The reset button appears only when at least one control exists.
    if (!resets.empty()) {
        auto* reset = buttons->addButton(Loc::text(QStringLiteral("Restore Defaults")), QDialogButtonBox::ResetRole);
        // The lambda keeps its own copy of the reset list.
        connect(reset, &QPushButton::clicked, this, [resets] {
            for (const auto& r : resets)
                r();
        });
    }
    // The Close button, relabelled Done, rejects the dialog, which closes it.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CameraControlsDialog::open(QWidget* from, RecorderModel* model,
                                const std::function<void(QWindow*)>& registerWindow)
{
    std::shared_ptr<CameraService> service = CameraService::current();
    // The model may be null, or may have no camera ID; both leave the ID empty.
    QString id = model && model->cameraID() ? *model->cameraID() : QString();
    if (id.isEmpty()) {
        const std::vector<CameraDevice> devices = service->devices();
        if (!devices.empty())
            id = devices.front().id;
    }
    // The dialog is parented to the window of `from`, or to nothing when `from` is null; an empty
    // ID still opens it with the "No camera" message.
    auto* dialog = new CameraControlsDialog(std::move(service), id, from ? from->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the recorder stays usable while it is open.
    dialog->setModal(false);
    dialog->show();
    FloatingWindow::track(dialog, registerWindow);
}

} // namespace corvessa
