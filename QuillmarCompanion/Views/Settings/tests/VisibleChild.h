#pragma once
// The settings cards' tests find a control by the object names on its way down from a card
// ("voice.key/field"), taking at each step the first child that is visible in the card.

#include <QString>
#include <QStringList>
#include <QWidget>

namespace quillmar::settingsviews::testsupport {

template <typename T = QWidget>
T* visibleAt(QWidget* root, const QString& path)
{
    QWidget* at = root;
    for (const QString& name : path.split(u'/')) {
        QWidget* next = nullptr;
        for (QWidget* child : at->findChildren<QWidget*>(name)) {
            if (child->isVisibleTo(root)) {
                next = child;
                break;
            }
        }
        if (!next)
            return nullptr;
        at = next;
    }
    return qobject_cast<T*>(at) ? qobject_cast<T*>(at) : dynamic_cast<T*>(at);
}

} // namespace quillmar::settingsviews::testsupport
