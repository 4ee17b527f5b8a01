/*
 * Lays out one settings row: a fixed-width, wrapping title on the left, and to its right the
 * control above a small grey description. The description is hidden while it is empty. The title
 * also becomes the accessible name of the control and of any focusable widgets inside it that have
 * none.
 */
#include "settings/SettingRow.h"

#include "settings/SettingsLayout.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace corvessa {

namespace {

// A screen reader names a control by its accessible name, else by its own
// text: the row's title names those of its controls that have neither.
void nameControls(QWidget* control, const QString& title)
{
    QList<QWidget*> widgets = control->findChildren<QWidget*>();
    // The control itself is checked along with its descendants.
    widgets.prepend(control);
    for (QWidget* w : widgets) {
        // Widgets that cannot take Tab focus are skipped, since keyboard users never land on them,
        // and so are widgets that already carry a name.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->accessibleName().isEmpty())
            continue;
        // A button with its own text is named by that text; an icon-only button gets the title.
        if (const auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty())
            continue;
        w->setAccessibleName(title);
    }
}

} // namespace

SettingRow::SettingRow(const QString& title, const QString& desc, QWidget* control, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 5, 0, 5);
    row->setSpacing(spacing);

    m_title = new QLabel(title, this);
    m_title->setWordWrap(true);
    m_title->setFixedWidth(titleWidth);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Top alignment keeps the title level with the first line when the control or description is
    // taller.
    row->addWidget(m_title, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    if (control) {
        column->addWidget(control, 0, Qt::AlignLeft);
        nameControls(control, title);
    }
    m_desc = new QLabel(this);
    m_desc->setWordWrap(true);
    QFont callout = m_desc->font();
    callout.setPixelSize(12);
    m_desc->setFont(callout);
    SettingsLayout::greyText(m_desc);
    column->addWidget(m_desc);
    row->addLayout(column, 1);
    // setDesc is called last, so an empty description starts hidden.
    setDesc(desc);
}

void SettingRow::setDesc(const QString& desc)
{
    m_desc->setText(desc);
    m_desc->setVisible(!desc.isEmpty());
}

QString SettingRow::title() const
{
    return m_title->text();
}

QString SettingRow::desc() const
{
    return m_desc->text();
}

} // namespace corvessa
