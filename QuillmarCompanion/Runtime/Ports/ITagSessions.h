#pragma once
// Tagged terminal sessions as the messages to their workers reach them: a held command request
// that waits for the user's reply, the tag gateway that answers it, and the inbox of messages
// nobody waits for (read by the "/tag inbox" chat command). Main thread only.

#include "models/Coding/TypedID.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::runtime {

class ITagSessions {
public:
    virtual ~ITagSessions() = default;
    // Takes the worker's held request out of the waiting ones; none when it holds none.
    [[nodiscard]] virtual std::optional<QUuid> takePendingTagAsk(const WorkerID& worker) = 0;
    // Answers a held request through the tag gateway; false when no gateway runs.
    [[nodiscard]] virtual bool answerCommand(const QUuid& requestID, const QString& text, bool ok) = 0;
    // Files a message for the worker's session in its inbox, after the ones before it.
    virtual void addToTagInbox(const WorkerID& worker, const QString& text) = 0;
};

} // namespace quillmar::runtime
