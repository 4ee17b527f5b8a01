#include "prefs/widgets/RecordingsFolderDialog.h"

#include "platform/core/RecorderLog.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "prefs/SecurityScope.h"
#include "prefs/widgets/PathFields.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <vector>

namespace corvessa {

namespace {

// The orange of warnings, as the settings window has it.
const QColor kOrange(255, 149, 0);

} // namespace

RecordingsFolderDialog::RecordingsFolderDialog(QWidget* parent, const QString& start, const QString& message)
    : QFileDialog(parent, Loc::text(QStringLiteral("Choose a folder to save your screen recordings")), start)
{
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setOption(QFileDialog::DontUseNativeDialog);
    setLabelText(QFileDialog::Accept, Loc::text(QStringLiteral("Choose")));
    // The rest of its words are Qt's own, from Qt's catalog for the language;
    // Cancel reads as in our other dialogs.
    setLabelText(QFileDialog::Reject, Loc::text(QStringLiteral("Cancel")));
    PathFields::keepLeftToRight(this);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("folderMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, kOrange);
    m_message->setPalette(palette);
    // Our own file dialog lays its parts out on a grid: the message takes a
    // row of its own above them, across the whole width.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        struct Placed {
            QLayoutItem* item;
            int row, column, rowSpan, columnSpan;
        };
        std::vector<Placed> placed;
        int columns = 1;
        while (grid->count() > 0) {
            Placed p{nullptr, 0, 0, 1, 1};
            grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
            p.item = grid->takeAt(0);
            columns = std::max(columns, p.column + p.columnSpan);
            placed.push_back(p);
        }
        grid->addWidget(m_message, 0, 0, 1, columns);
        for (const Placed& p : placed)
            grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    }
    setMessage(message);
}

void RecordingsFolderDialog::setMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

QString RecordingsFolderDialog::message() const
{
    return m_message->text();
}

void RecordingsFolderDialog::setFreeSpaceProbe(FreeSpace::Probe probe)
{
    m_freeSpace = probe ? std::move(probe) : FreeSpace::Probe(&FreeSpace::available);
}

std::optional<QString> RecordingsFolderDialog::refusal(const QString& folder) const
{
    if (!SecurityScope::isUsableFolder(folder))
        return Prefs::unwritableFolderText(folder);
    // The same bar as the recording's start, so a folder taken here is not
    // refused at Record.
    if (const auto free = m_freeSpace(folder); free && *free < FreeSpace::neededToRecord)
        return Loc::text(QStringLiteral("Not enough free disk space to record: at least 1 GB is needed."));
    return std::nullopt;
}

void RecordingsFolderDialog::accept()
{
    // The dialog counts what its views have selected before what is typed, and
    // a selection left from typing earlier (a path typed, wiped and typed again)
    // would win over the path now in the field: what is typed is the answer.
    const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name && !name->text().trimmed().isEmpty()) {
        for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
            if (view->objectName() != QLatin1String("sidebar") && view->selectionModel())
                view->selectionModel()->clearSelection();
        }
    }
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
        const QString folder = QDir::cleanPath(chosen.first());
        // A folder that is not there is the dialog's own business ("not found").
        if (QFileInfo(folder).isDir()) {
            if (const auto why = refusal(folder)) {
                RecorderLog::write(QStringLiteral("[folders] %1 cannot take recordings (%2): asking for another")
                                       .arg(folder, *why));
                setMessage(*why);
                return;
            }
        }
    }
    QFileDialog::accept();
}

} // namespace corvessa
