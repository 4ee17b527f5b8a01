/*
 * Opens the recordings-folder dialog modally at Prefs' chooser start folder with the given
 * message. It returns the first selected path, or none when the dialog is cancelled or nothing is
 * selected.
 */
#include "prefs/widgets/FolderChooser.h"

#include "platform/DialogPlacement.h"
#include "prefs/Prefs.h"
#include "prefs/widgets/RecordingsFolderDialog.h"

namespace corvessa {

std::optional<QString> FolderChooser::ask(QWidget* parent, Prefs& prefs, const QString& message)
{
    RecordingsFolderDialog dialog(parent, prefs.folderChooserStart(), message);
    // winId() creates the native window, so windowHandle() is not null when the placement receives
    // it.
    dialog.winId();
    DialogPlacement::present(dialog.windowHandle());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace corvessa
