/*
 * Reads and rewrites Qt's focus chain: one function collects the Tab-focusable widgets under a
 * root, the other links a list pairwise.
 */
#include "QuillmarCompanion/Views/Shell/TabStops.h"

#include <QSet>
#include <QWidget>

namespace quillmar::shell {

QList<QWidget*> tabStops(const QWidget* root)
{
    QList<QWidget*> stops;
    if (!root)
        return stops;
    const auto takesTab = [](const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; };
    if (takesTab(root))
        stops.append(const_cast<QWidget*>(root));
    QSet<QWidget*> seen;
    QWidget* widget = root->nextInFocusChain();
    // The chain spans the whole window, so outsiders are passed over, and `seen` ends the walk if
    // it never returns to `root`.
    while (widget && widget != root && !seen.contains(widget)) {
        seen.insert(widget);
        if (root->isAncestorOf(widget) && takesTab(widget))
            stops.append(widget);
        widget = widget->nextInFocusChain();
    }
    return stops;
}

void chainTabStops(const QList<QWidget*>& order)
{
    QSet<QWidget*> placed;
    QWidget* previous = nullptr;
    for (QWidget* widget : order) {
        // For A, B, A the second A is dropped; linking it would move A behind B.
        if (!widget || placed.contains(widget))
            continue;
        placed.insert(widget);
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

} // namespace quillmar::shell
