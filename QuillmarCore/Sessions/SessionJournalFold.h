#pragma once
// Turns a page of a session's journal received from the session's authority, once the
// session store has taken it in (applied and duplicate entries), into an outcome: where the
// next page starts, whether the authority left a hole, whether more pages remain, and what
// to do about the runs the page shows as still open. Keeps no state between calls.

#include "QuillmarCore/Sessions/SessionRecovery.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/SessionRun.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmar::sessions::SessionJournalFold {

struct Outcome {
    // Entries of the page the local journal did not hold before, in page order.
    QList<SessionJournalEntry> applied;
    // Entries of the page the local journal already held, or refused.
    QList<SessionJournalEntry> duplicates;
    // Entries the authority reported missing from its journal.
    std::int64_t gap = 0;
    // The authority has further entries after this page.
    bool hasMore = false;
    // Just after this page: where to ask for the next one.
    SessionJournalCursor nextCursor;
    // One action per run that the applied entries show as still open.
    QList<SessionRecovery::Action> recovery;

    // The sentence that tells the user about a gap; none when the gap is below 1.
    [[nodiscard]] std::optional<QString> gapMessage() const;

    QUILLMAR_RECORD_FIELDS(Outcome, applied, duplicates, gap, hasMore, nextCursor, recovery)
};

// An entry body's run; none when the body is no run.
using RunDecoder = std::function<std::optional<SessionRun>(const QByteArray& body)>;

// The applied run entries give the recovery plan (bodies that do not decode are left out);
// applied and duplicate entries together give the next cursor. Never fails.
[[nodiscard]] Outcome fold(const QList<SessionJournalEntry>& applied, const QList<SessionJournalEntry>& duplicates,
                           std::int64_t gap, bool hasMore, const QSet<WorkSessionID>& knownSessions,
                           const QSet<WorkerID>& liveWorkers, const RunDecoder& decodeRun);

// The wire JSON decoder of runs, as `fold` takes it; none for a body that does not decode.
[[nodiscard]] std::optional<SessionRun> decodeRun(const QByteArray& body);

} // namespace quillmar::sessions::SessionJournalFold
