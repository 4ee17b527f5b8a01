#pragma once

#include "settings/CursorTile.h"
#include "settings/GatedSegmented.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStringList>

namespace corvessa::test {

// What of a settings page cannot be read or reached as laid out: a label or
// button narrower (or a wrapped label lower) than its text needs, a picker
// cell whose title is elided, a control reaching past a box that holds it,
// and a page larger than its view without the scroll bar to reach the rest.
// One line per fault, naming the widget by its text; empty when whole.
inline QStringList cutParts(QScrollArea* page)
{
    using namespace Qt::StringLiterals;
    QStringList faults;
    QWidget* column = page->widget();
    if (!column)
        return faults;
    const auto name = [](const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w))
            return u"label \""_s + l->text() + u'"';
        if (auto* b = qobject_cast<const QAbstractButton*>(w))
            return u"button \""_s + b->text() + u'"';
        return QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    };
    for (QWidget* w : column->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(column))
            continue;
        // Inside composite controls (a combo box's popup, a slider's parts)
        // the control itself is what counts.
        bool inner = false;
        for (QWidget* up = w->parentWidget(); up && up != column; up = up->parentWidget())
            inner = inner || qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractScrollArea*>(up);
        if (inner)
            continue;
        const bool leaf = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QSlider*>(w) || qobject_cast<QComboBox*>(w) ||
                          qobject_cast<GatedSegmented*>(w);
        if (!leaf)
            continue;
        // Every box between the control and the page clips it.
        for (QWidget* child = w; child != column; child = child->parentWidget()) {
            const QRect inParent = QRect(child->mapTo(w->window(), QPoint()), child->size())
                                       .translated(-child->parentWidget()->mapTo(w->window(), QPoint()));
            if (!child->parentWidget()->rect().contains(inParent)) {
                faults << name(w) + u" reaches past its box"_s;
                break;
            }
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty())
                continue;
            if (l->wordWrap() ? l->height() < l->heightForWidth(l->width()) : l->width() < l->sizeHint().width())
                faults << name(w) + u" is cut"_s;
            // A word longer than a wrapping label is wide runs past its edge.
            const QRect used = l->fontMetrics().boundingRect(l->contentsRect(), Qt::TextWordWrap, l->text());
            if (l->wordWrap() && l->textFormat() != Qt::RichText && used.width() > l->contentsRect().width())
                faults << name(w) + u" has a word wider than the label"_s;
        } else if (auto* t = qobject_cast<CursorTile*>(w)) {
            if (t->shownCaption() != t->text())
                faults << u"tile \""_s + t->text() + u"\" is elided"_s;
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (!b->text().isEmpty() && b->width() < b->sizeHint().width())
                faults << name(w) + u" is cut"_s;
        } else if (auto* g = qobject_cast<GatedSegmented*>(w)) {
            for (int i = 0; i < int(g->items().size()); ++i) {
                if (g->shownTitle(i) != g->items()[size_t(i)].title)
                    faults << u"picker cell \""_s + g->items()[size_t(i)].title + u"\" is elided"_s;
            }
        }
    }
    const QSize view = page->viewport()->size();
    const QSize whole = column->size();
    if (whole.width() > view.width() &&
        (!page->horizontalScrollBar()->isVisibleTo(page) ||
         page->horizontalScrollBar()->maximum() < whole.width() - view.width()))
        faults << u"page %1 wide in a view of %2 without a scroll bar to reach it"_s.arg(whole.width()).arg(view.width());
    if (whole.height() > view.height() &&
        (!page->verticalScrollBar()->isVisibleTo(page) ||
         page->verticalScrollBar()->maximum() < whole.height() - view.height()))
        faults << u"page %1 high in a view of %2 without a scroll bar to reach it"_s.arg(whole.height()).arg(view.height());
    return faults;
}

} // namespace corvessa::test
