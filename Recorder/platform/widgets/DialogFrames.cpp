#include "platform/widgets/DialogFrames.h"

#include "platform/DialogPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvessa {

namespace {

// Our file dialogs (never the platform's) lay their parts out on a grid: the
// title goes above them all, on a row of its own across the whole width.
void addHeading(QFileDialog* dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid || dialog->findChild<QLabel*>(QString::fromLatin1(DialogFrames::headingName)))
        return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed p{nullptr, 0, 0, 1, 1};
        grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(0);
        placed.push_back(p);
    }
    int columns = 1;
    for (const Placed& p : placed)
        columns = std::max(columns, p.column + p.columnSpan);
    auto* heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setObjectName(QString::fromLatin1(DialogFrames::headingName));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    grid->addWidget(heading, 0, 0, 1, columns);
    // Made as the dialog shows, after it showed its children.
    heading->show();
    grid->activate();
    dialog->resize(dialog->size().expandedTo(dialog->sizeHint()));
    for (const Placed& p : placed)
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
}

// A dialog that grew as it was shown (its heading, a message) past the usable
// area of its screen, or that was made larger than a small screen, is made to
// fit there, so its buttons can be reached.
void fitScreen(QWidget* dialog)
{
    QWindow* window = dialog->windowHandle();
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        return;
    const QMargins frame = window->frameMargins();
    const QRect outer(dialog->pos(), dialog->size().grownBy(frame));
    const QRect fitted = DialogPlacement::fitted(outer, screen->availableGeometry());
    if (fitted == outer)
        return;
    dialog->resize(fitted.size().shrunkBy(frame));
    window->setFramePosition(fitted.topLeft());
}

// The window manager's frame is known once it has taken the window in, which
// moves it: the dialog is fitted again then, with its frame.
void fitOnceFramed(QWidget* dialog)
{
    QWindow* window = dialog->windowHandle();
    if (!window || !window->frameMargins().isNull())
        return;
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    const auto framed = [dialog, window, connections] {
        if (window->frameMargins().isNull())
            return;
        for (const QMetaObject::Connection& c : *connections)
            QObject::disconnect(c);
        fitScreen(dialog);
    };
    connections->push_back(QObject::connect(window, &QWindow::xChanged, dialog, framed));
    connections->push_back(QObject::connect(window, &QWindow::yChanged, dialog, framed));
}

} // namespace

void DialogFrames::install()
{
    static QPointer<DialogFrames> installed;
    if (!qApp || installed)
        return;
    installed = new DialogFrames(qApp);
    qApp->installEventFilter(installed);
}

bool DialogFrames::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || widget->windowType() != Qt::Dialog)
        return false;
    // A widget's show event comes after its native window is made and before
    // it is mapped: the frame is in place when the window manager first reads
    // it. Qt may still write its own frame hints while it shows a dialog whose
    // window was placed (and renewed) beforehand, so the frame is asked for
    // once more when the showing is over; window managers follow the change.
    DialogPlacement::frame(widget->windowHandle());
    // Without a title bar a message box says its title as its heading, its
    // text beneath (before the box lays itself out for showing).
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->informativeText().isEmpty()
        && !box->windowTitle().isEmpty() && box->text() != box->windowTitle()) {
        box->setInformativeText(box->text());
        box->setText(QStringLiteral("<b>%1</b>").arg(box->windowTitle().toHtmlEscaped()));
    }
    // A file dialog says its title above its folders.
    if (auto* files = qobject_cast<QFileDialog*>(widget); files && !files->windowTitle().isEmpty()
        && files->testOption(QFileDialog::DontUseNativeDialog))
        addHeading(files);
    fitScreen(widget);
    fitOnceFramed(widget);
    QTimer::singleShot(0, widget, [widget] {
        if (widget->isVisible())
            DialogPlacement::frame(widget->windowHandle());
    });
    return false;
}

} // namespace corvessa
