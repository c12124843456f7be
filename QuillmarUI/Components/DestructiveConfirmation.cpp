/*
 * Builds the box in one pass and returns it unopened with its two buttons, so the caller can tell
 * which one was clicked. The box owns the buttons and frees itself on close, so none of the three
 * pointers outlives it.
 */
#include "QuillmarUI/Components/DestructiveConfirmation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace quillmar::ui {

DestructiveConfirmation makeDestructiveConfirmation(QWidget* parent, const QString& title, const QString& message,
                                                    const QString& confirmText, const QString& cancelText)
{
    auto* dialog = new QMessageBox(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setWindowTitle(title);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(title);
    // Creates the informative label, so the search for it below has to come after this call. An
    // empty message leaves no label, hence the null check.
    dialog->setInformativeText(message);
    // The box's format covers its text only; the informative label is set apart.
    if (auto* informative = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* confirm = dialog->addButton(confirmText, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("delete"));
    QPushButton* cancel = cancelText.isEmpty() ? dialog->addButton(QMessageBox::Cancel)
                                               : dialog->addButton(cancelText, QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter pressed in a freshly opened box therefore cancels and removes nothing.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    return {dialog, confirm, cancel};
}

} // namespace quillmar::ui
