/*
 * Derives a call's length and summary from its stored fields, and converts the call and its turns
 * to and from JSON. Neither derived value is stored, so both follow the fields as they change.
 * Decoding a call can fill gaps, while decoding a turn has no defaults.
 */
#include "models/Listening/CallRecord.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

namespace quillmar {

void CallRecord::Turn::encode(JsonObjectWriter& out) const
{
    out.write(u"speaker", speaker);
    out.write(u"text", text);
    out.write(u"at", at);
}

CallRecord::Turn CallRecord::Turn::decode(const JsonObjectReader& in)
{
    return Turn{in.required<Speaker>(u"speaker"), in.required<QString>(u"text"), in.required<Date>(u"at")};
}

double CallRecord::duration() const
{
    return endedAt ? endedAt->secondsSince(startedAt) : 0.0;
}

QString CallRecord::summary() const
{
    if (message && !text::isBlank(*message))
        return text::trimmed(*message);
    for (const Turn& turn : turns) {
        if (turn.speaker != Speaker::caller)
            continue;
        if (!text::isBlank(turn.text))
            return text::trimmed(turn.text);
        // Only the first caller turn counts: if it is blank, the search stops and later caller
        // turns are not tried.
        break;
    }
    return QStringLiteral("No message");
}

void CallRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"startedAt", startedAt);
    out.write(u"endedAt", endedAt);
    out.write(u"caller", caller);
    out.write(u"turns", turns);
    out.write(u"message", message);
    out.write(u"ending", ending);
    out.write(u"isRehearsal", isRehearsal);
}

CallRecord CallRecord::decode(const JsonObjectReader& in)
{
    CallRecord call;
    // A record without an id gets a new random one on each decode, so two reads of the same JSON
    // give different ids.
    call.id = in.has(u"id") ? in.required<QUuid>(u"id") : randomUuid();
    const Clock* clock = in.context().clock;
    // The null test has to come first, because the default is an ordinary argument: clock->now()
    // runs even when the start is present.
    call.startedAt = clock ? in.defaulted<Date>(u"startedAt", clock->now()) : in.required<Date>(u"startedAt");
    call.endedAt = in.optional<Date>(u"endedAt");
    call.caller = in.optional<QString>(u"caller");
    call.turns = in.defaulted<QList<Turn>>(u"turns", {});
    call.message = in.optional<QString>(u"message");
    call.ending = in.optional<Ending>(u"ending");
    call.isRehearsal = in.defaulted<bool>(u"isRehearsal", false);
    return call;
}

} // namespace quillmar
