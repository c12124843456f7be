#pragma once
// One sync of a case's tracked tasks with their GitHub issues: the token (the stored
// GITHUB_TOKEN, else the process environment's), the issues asked repository by repository
// (one by one up to 8 numbers, the repository's issue list from 9), the rate-limit block
// GitHub set, a one-line note about the outcome on the case's plan root, and the changes the
// tracker rules make of the issues, applied by the session manager and sent in one broadcast.
//
// The note is the plan root's error text and always starts with "Tracker sync — "; an error
// text that starts otherwise is someone else's and is left alone. The token is never logged
// or put into a note.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IIssueSync.h"
#include "QuillmarCompanion/Runtime/Ports/ITrackerSync.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"

#include "models/Foundation/Date.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class ICredentialVault;
class IFleet;
class RuntimeStores;

class TrackerSync final : public QObject, public ITrackerSync {
public:
    static inline const QString kNotePrefix = QStringLiteral("Tracker sync \u2014 ");
    static inline const QString kNoToken =
        QStringLiteral("Add a GitHub token in Settings to sync this plan with its tracker.");
    static inline const QString kTokenName = QStringLiteral("GITHUB_TOKEN");
    // More tracked numbers than this in one repository are found in its issue list.
    static constexpr qsizetype kFetchLimit = 8;

    struct Deps {
        const Clock* clock = nullptr;
        LateBound<RuntimeStores> stores{QStringLiteral("TrackerSync.stores")};
        LateBound<IFleet> fleet{QStringLiteral("TrackerSync.fleet")};
        // The stored token (none: only the environment's).
        std::shared_ptr<ICredentialVault> vault = {};
        // The GitHub issue client (required).
        std::shared_ptr<IIssueSync> issues = {};
        // The process environment's GITHUB_TOKEN (none: read from the process).
        std::function<QString()> environmentToken = {};
        // Told when a sync of the case gets past the token check.
        std::function<void(WorkSessionID, Date)> recordAttempt = {};
    };

    explicit TrackerSync(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // Nothing on success or when nothing is tracked; else the sentence of why it did not complete.
    QCoro::Task<std::optional<QString>> runTrackerSync(WorkSessionID session) override;
    // Writes "Tracker sync — " + `sentence` on the plan root, or clears a note of ours without
    // one; true when the root's error text changed.
    QCoro::Task<bool> noteTrackerSync(std::optional<QString> sentence, WorkSessionID session);

    // When each case's sync last completed without a failure.
    [[nodiscard]] const QHash<WorkSessionID, Date>& lastTrackerSync() const { return m_lastTrackerSync; }

    // A hash of the token keyed with a key drawn once per process, as decimal text: stable
    // while the process runs, of no use outside it. The token itself is not kept.
    [[nodiscard]] static QString tokenFingerprint(const QString& token);
    // "GitHub rate limit reached — retrying in <seconds, rounded up>s.".
    [[nodiscard]] static QString blockedSentence(double secondsLeft);

private:
    [[nodiscard]] Date now() const;
    QCoro::Task<QString> token();

    Deps m_deps;
    QHash<WorkSessionID, Date> m_lastTrackerSync;
};

} // namespace quillmar::runtime
