#pragma once
// The main window's keyboard order: the widgets Tab reaches under a part of the window, and
// the window's focus chain put in a given order. Main thread only.

#include <QList>

class QWidget;

namespace quillmar::shell {

// The widgets Tab can reach in `root` (itself first, then what is under it), in the window's
// focus chain order; none for no root.
[[nodiscard]] QList<QWidget*> tabStops(const QWidget* root);

// Puts `order` into the window's focus chain one after the other, from where its first stands;
// a widget listed twice keeps its first place.
void chainTabStops(const QList<QWidget*>& order);

} // namespace quillmar::shell
