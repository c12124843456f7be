#pragma once
// The warning that asks before something is removed: its title as the window's title and its
// text, a message shown as typed (it may quote a name that came from outside, so never read as
// markup), the destructive button ("delete") and the cancel button ("cancel"), Cancel being
// both the default and the Escape button. The box deletes itself once closed; the caller opens
// it and reads `clickedButton()` when it has finished.

#include <QString>

class QMessageBox;
class QPushButton;
class QWidget;

namespace quillmar::ui {

struct DestructiveConfirmation {
    QMessageBox* dialog = nullptr;
    QPushButton* confirm = nullptr;
    QPushButton* cancel = nullptr;
};

// `cancelText` empty: the desktop's own Cancel button.
[[nodiscard]] DestructiveConfirmation makeDestructiveConfirmation(QWidget* parent, const QString& title,
                                                                  const QString& message, const QString& confirmText,
                                                                  const QString& cancelText = {});

} // namespace quillmar::ui
