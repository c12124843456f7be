#pragma once
// One call the reception desk answered: when it ran, who called, the turns of the conversation
// in order, the message left and how the call ended.
//
// Kept over time and read tolerantly: a missing or null key takes its default (a fresh id, the
// decoding clock's now for the start); a value of the wrong type, a turn missing any of its
// three keys, or an unknown speaker or ending fails the whole record.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct CallRecord {
    QUILLMAR_NESTED_ENUM(Speaker, caller, desk)
    QUILLMAR_NESTED_ENUM(Ending, hungUp, endedByOwner, reachedLimit, couldNotAnswer, failed)

    struct Turn {
        Speaker speaker = Speaker::caller;
        QString text;
        Date at;

        void encode(JsonObjectWriter& out) const;
        static Turn decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Turn, speaker, text, at)
    };

    QUuid id;
    Date startedAt;
    // Absent while the call runs.
    std::optional<Date> endedAt;
    std::optional<QString> caller;
    QList<Turn> turns;
    std::optional<QString> message;
    std::optional<Ending> ending;
    // A rehearsal, not a real caller.
    bool isRehearsal = false;

    // Seconds from the start to the end, or 0 while the call runs; negative for an end before
    // the start.
    [[nodiscard]] double duration() const;
    // The trimmed message; else the trimmed text of the first caller turn; else "No message".
    [[nodiscard]] QString summary() const;

    void encode(JsonObjectWriter& out) const;
    // Without a clock in the context a missing start fails.
    static CallRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(CallRecord, id, startedAt, endedAt, caller, turns, message, ending, isRehearsal)
};

} // namespace quillmar
