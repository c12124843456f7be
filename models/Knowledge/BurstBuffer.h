#pragma once
// Capture bursts: finished exchanges grouped by their capture context, so the memory curator
// reads a run of consecutive exchanges at once. A burst is released when it has been quiet
// for a set time or has reached a set number of turns. Times are the values the owner passes
// from its clock. A plain value: its owner is the only code that touches it. Nothing is
// persisted; pending turns are gone unless drained.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

// One finished exchange.
struct TurnPair {
    // What the user or the trigger said.
    QString input;
    // What the worker answered.
    QString reply;

    QUILLMAR_RECORD_FIELDS(TurnPair, input, reply)
};

struct CaptureContext {
    QString scope;
    QString conversation;
    // Who spoke, when known.
    std::optional<QString> actor;
    // No human took part.
    bool autonomous = false;

    // The scope, conversation, actor (or empty) and "auto" (or empty), NUL-separated:
    // contexts that differ in any field never share a burst.
    [[nodiscard]] QString burstKey() const;
    // Set `autonomous`, or an actor that begins with "system:".
    [[nodiscard]] bool isAutonomousTurn() const;

    QUILLMAR_RECORD_FIELDS(CaptureContext, scope, conversation, actor, autonomous)
};

struct Burst {
    CaptureContext context;
    // Oldest first.
    QList<TurnPair> turns;

    QUILLMAR_RECORD_FIELDS(Burst, context, turns)
};

class BurstBuffer {
public:
    // `quiet` in seconds; zero or less holds nothing back.
    BurstBuffer(double quiet, int maxTurns) : quiet(quiet), maxTurns(maxTurns) {}

    // Adds the turn to its context's burst; answers the burst when this turn filled it (or
    // when nothing is held back), else nothing.
    QList<Burst> add(const TurnPair& turn, const CaptureContext& context, Date now);
    // Every burst quiet for at least `quiet` seconds at `now`, removed, by burst key.
    QList<Burst> takeDue(Date now);
    // Every pending burst, by burst key; the buffer is left empty.
    QList<Burst> drainAll();

    double quiet = 0;
    int maxTurns = 0;

private:
    struct Pending {
        Burst burst;
        Date lastActivity;
    };
    // By burst key, so released bursts come out in key order.
    QMap<QString, Pending> m_pending;
};

} // namespace quillmar
