#pragma once

#include "platform/core/FreeSpace.h"

#include <QFileDialog>

class QLabel;

namespace corvessa {

// The file dialog that asks for the recordings folder. It takes only a folder
// recordings can be written to: choosing one that cannot be written keeps the
// dialog open and says why inside it (and in the log), so the user chooses
// again. A message given at the start (why the question comes) shows at its
// top. Main thread.
class RecordingsFolderDialog : public QFileDialog {
    Q_OBJECT
public:
    RecordingsFolderDialog(QWidget* parent, const QString& start, const QString& message = {});

    // The orange line under the dialog's heading; empty hides it.
    void setMessage(const QString& message);
    QString message() const;

    // Where the room left on a folder's disk is asked; tests give their own.
    void setFreeSpaceProbe(FreeSpace::Probe probe);

public slots:
    void accept() override;

private:
    // Why `folder` cannot take recordings, or nothing when it can.
    std::optional<QString> refusal(const QString& folder) const;

    QLabel* m_message = nullptr;
    FreeSpace::Probe m_freeSpace = &FreeSpace::available;
};

} // namespace corvessa
