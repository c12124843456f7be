#pragma once
// Whether messages of the conversations travel with their case when it moves: the runtime's
// in-memory copies of the conversations take the change (the stored messages are the session
// store's). Main thread only.

#include <QSet>
#include <QUuid>

namespace quillmar::runtime {

class IMessagePortability {
public:
    virtual ~IMessagePortability() = default;
    // Every message of `messageIDs` held in a conversation becomes portable, or local-only when
    // `portable` is false; other messages, and ids no message carries, change nothing.
    virtual void applyMessagePortability(const QSet<QUuid>& messageIDs, bool portable) = 0;
};

} // namespace quillmar::runtime
