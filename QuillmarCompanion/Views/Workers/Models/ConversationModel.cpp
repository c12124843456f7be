/*
 * Gives a keyed list its display text: a valid row asked for `Qt::DisplayRole` yields its item's
 * body as `ChatBubble::bodyText` renders it, anything else an empty variant.
 */
#include "QuillmarCompanion/Views/Workers/Models/ConversationModel.h"

#include "QuillmarCompanion/Views/Workers/Conversation/ChatBubble.h"

namespace quillmar::workerviews {

ConversationModel::ConversationModel(QObject* parent) : KeyedListModel(parent) {}

QVariant ConversationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return ChatBubble::bodyText(at(index.row()).body);
}

} // namespace quillmar::workerviews

#include "moc_ConversationModel.cpp"
