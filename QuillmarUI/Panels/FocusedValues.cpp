/*
 * Keeps at most one value per type: a later publish replaces the earlier one even from another
 * owner, and a withdrawal by the replaced owner then does nothing. Listeners hear `changed` after
 * the map is updated, so they read the new state.
 */
#include "QuillmarUI/Panels/FocusedValues.h"

#include <QWidget>

namespace quillmar::ui {

FocusedValues::FocusedValues(QObject* window) : QObject(window)
{
    setObjectName(QStringLiteral("focusedValues"));
}

FocusedValues* FocusedValues::of(QWidget* widget)
{
    QWidget* window = widget->window();
    if (auto* found = window->findChild<FocusedValues*>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    return new FocusedValues(window);
}

void FocusedValues::publishAny(std::type_index type, QObject* owner, std::any value)
{
    auto found = m_values.find(type);
    if (found != m_values.end())
        disconnect(found->second.ownerGone);
    Entry entry{owner, std::move(value), {}};
    entry.ownerGone = connect(owner, &QObject::destroyed, this, [this, type, owner] { withdrawAny(type, owner); });
    m_values.insert_or_assign(type, std::move(entry));
    Q_EMIT changed();
}

void FocusedValues::withdrawAny(std::type_index type, const QObject* owner)
{
    auto found = m_values.find(type);
    // QObject clears its QPointers before it emits destroyed, so a null owner has to count as a
    // match here.
    if (found == m_values.end() || (found->second.owner && found->second.owner.data() != owner))
        return;
    disconnect(found->second.ownerGone);
    m_values.erase(found);
    Q_EMIT changed();
}

} // namespace quillmar::ui

#include "moc_FocusedValues.cpp"
