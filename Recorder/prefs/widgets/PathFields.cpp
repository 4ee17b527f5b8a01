#include "prefs/widgets/PathFields.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>

namespace corvessa {

namespace {

// The application's style, but its plain texts are drawn left to right: a
// painter's direction is the application's, whatever the widget's, and a
// combo box draws its text with no direction of its own.
class LeftToRightText : public QProxyStyle {
public:
    explicit LeftToRightText(QObject* owner)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
    {
        setParent(owner);
    }

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole) const override
    {
        QProxyStyle::drawItemText(painter, rect, flags | Qt::TextForceLeftToRight, palette, enabled, text, textRole);
    }
};

} // namespace

void PathFields::keepLeftToRight(QFileDialog* dialog)
{
    // The names are Qt's own for the parts of its file dialog.
    if (auto* lookIn = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        lookIn->setLayoutDirection(Qt::LeftToRight);
        lookIn->setStyle(new LeftToRightText(lookIn));
        // The list opens in a window of its own, which takes no direction from the box.
        lookIn->view()->setLayoutDirection(Qt::LeftToRight);
    }
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setLayoutDirection(Qt::LeftToRight);
        if (QCompleter* completer = name->completer(); completer && completer->popup())
            completer->popup()->setLayoutDirection(Qt::LeftToRight);
    }
}

} // namespace corvessa
