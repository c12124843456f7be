#pragma once
// What both assistant cards draw with: their type roles, labels, stacks, symbols, the
// one-line outcome of an action, the masked key field and the plain field. Main thread only.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillmar::ui {
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::ui {
class SymbolMark;
} // namespace quillmar::ui

namespace quillmar::settingsviews::cardparts {

[[nodiscard]] QFont bodyFont();
[[nodiscard]] QFont captionFont();
[[nodiscard]] QFont monoFont();
[[nodiscard]] QFont smallCapsFont();

[[nodiscard]] ui::TokenLabel* text(const QString& shown, const QFont& font, const ui::QMColorToken& colour,
                                   bool wraps = false);
[[nodiscard]] QVBoxLayout* stack(QWidget* owner, int spacing);
[[nodiscard]] QHBoxLayout* line(int spacing);
[[nodiscard]] QWidget* divider();
// Every widget of a layout dropped at once (deleted from the event loop).
void clear(QBoxLayout* layout);


// A symbol of the desktop's set in one colour, in a fixed box `frameWidth` wide (at least
// `side`), named "symbol".
[[nodiscard]] ui::SymbolMark* symbol(const QString& name, double side, const ui::QMColorToken& colour,
                                     double frameWidth = 0);

// The outcome line: a symbol and a wrapping caption, both in the outcome's colour, named
// `name`; its label is "text".
[[nodiscard]] QWidget* outcome(const QString& name, const QString& symbol, const QString& shown,
                               const ui::QMColorToken& colour);

// A key field: masked, never copied, dragged or offered a context menu; named "field".
[[nodiscard]] QLineEdit* keyField(const QString& accessibleName);
// A plain field in the monospaced type, at most `maxWidth` wide.
[[nodiscard]] QLineEdit* plainField(const QString& name, const QString& placeholder, int maxWidth);

} // namespace quillmar::settingsviews::cardparts
