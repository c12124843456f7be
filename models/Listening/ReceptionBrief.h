#pragma once
// The reception desk's instructions as the user writes them: whom it answers for, how it opens
// a call, what it may tell a caller, topics it stays away from, whether it takes a message and
// how long a call may last. `normalized` is the cleaned copy the desk works from; it always says
// the desk is not a person.
//
// Read tolerantly: a missing or null key takes its default; a value of the wrong type fails.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct ReceptionBrief {
    // Who the desk answers for (a person, an office, a business).
    QString identity;
    // The opening line; empty for the default greeting.
    QString greeting;
    // What the desk may tell a caller.
    QString facts;
    // Topics the desk does not discuss.
    QStringList neverDiscuss;
    bool takesMessages = true;
    // The longest a call may last, in minutes.
    qint64 maxMinutes = 5;
    // Identifier of the voice the desk speaks with.
    std::optional<QString> voice;

    // The closed range `normalized` keeps the minutes in, and the default.
    static constexpr qint64 minimumMinutes = 1;
    static constexpr qint64 maximumMinutes = 15;
    static constexpr qint64 defaultMaxMinutes = 5;

    // The first reason the brief is not ready to take calls: a blank identity, then blank facts.
    [[nodiscard]] std::optional<QString> problem() const;
    [[nodiscard]] bool isReady() const { return !problem(); }
    // Texts trimmed, blank topics dropped (order and repeats kept), the minutes clamped, a
    // blank voice absent, and the identity passed through `disclosingIdentity`.
    [[nodiscard]] ReceptionBrief normalized() const;
    // The identity with ". I'm an assistant, not a person." after it (one trailing "." dropped
    // first), unless it is empty or already says so: "assistant", "ai ", "a.i.", "automated",
    // "virtual", "bot" or "answering service" anywhere in it, in any case.
    [[nodiscard]] static QString disclosingIdentity(const QString& identity);
    // "Hello — ", the trimmed identity or "the front desk" when it is blank, " How can I help?".
    [[nodiscard]] static QString defaultGreeting(const QString& identity);
    // What the desk says when it picks up: the normalized greeting, or the default greeting of
    // the normalized identity.
    [[nodiscard]] QString openingLine() const;

    void encode(JsonObjectWriter& out) const;
    static ReceptionBrief decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ReceptionBrief, identity, greeting, facts, neverDiscuss, takesMessages, maxMinutes, voice)
};

} // namespace quillmar
