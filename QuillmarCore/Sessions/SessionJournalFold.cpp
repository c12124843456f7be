#include "QuillmarCore/Sessions/SessionJournalFold.h"

#include "models/Sessions/Journal/SessionJournal.h"

namespace quillmar::sessions::SessionJournalFold {

std::optional<QString> Outcome::gapMessage() const
{
    if (gap < 1)
        return std::nullopt;
    return QStringLiteral("The authority could not supply ") + QString::number(gap) + QStringLiteral(" journal entr")
        + (gap == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
        + QStringLiteral(" for this session \u2014 this history has a hole in it.");
}

std::optional<SessionRun> decodeRun(const QByteArray& body)
{
    try {
        return decodeJson<SessionRun>(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Outcome fold(const QList<SessionJournalEntry>& applied, const QList<SessionJournalEntry>& duplicates, std::int64_t gap,
             bool hasMore, const QSet<WorkSessionID>& knownSessions, const QSet<WorkerID>& liveWorkers,
             const RunDecoder& decodeRun)
{
    // Only entries new to this machine announce runs; a duplicate was planned for when it
    // first arrived.
    QList<SessionRun> open;
    for (const SessionJournalEntry& entry : applied) {
        if (entry.kind != SessionJournalEntry::Kind::run)
            continue;
        const std::optional<SessionRun> run = decodeRun ? decodeRun(entry.body) : std::nullopt;
        if (run && run->isOpen())
            open.append(*run);
    }

    // Every entry of the page counts for the cursor: each one's tenure is opened first, and
    // an entry the journal already holds is simply not added again.
    SessionJournal seen;
    const auto take = [&seen](const SessionJournalEntry& entry) {
        try {
            seen.ensureTenure(entry);
            seen.absorb(entry);
        } catch (const SessionJournal::JournalError&) {
        }
    };
    for (const SessionJournalEntry& entry : applied)
        take(entry);
    for (const SessionJournalEntry& entry : duplicates)
        take(entry);

    Outcome outcome;
    outcome.applied = applied;
    outcome.duplicates = duplicates;
    outcome.gap = gap;
    outcome.hasMore = hasMore;
    outcome.nextCursor = seen.endCursor();
    outcome.recovery = SessionRecovery::plan(open, knownSessions, liveWorkers);
    return outcome;
}

} // namespace quillmar::sessions::SessionJournalFold
