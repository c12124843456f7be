#pragma once
// One message found by a search over all sessions; its identity is its message's.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"

#include <QString>

namespace quillmar {

struct SessionSearchHit {
    WorkSessionID sessionID;
    // The session's name at the time of the search, or its upper-case UUID when unknown.
    QString sessionName;
    WorkerID workerID;
    ChatMessage message;

    void encode(JsonObjectWriter& out) const;
    static SessionSearchHit decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(sessionID, hashing::CanonicalText{sessionName}, workerID, message);
    }
    QUILLMAR_RECORD_EQUALITY(SessionSearchHit)
};

} // namespace quillmar
