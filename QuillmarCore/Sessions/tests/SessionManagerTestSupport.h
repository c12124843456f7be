#pragma once
// For the session manager's tests: a machine (a manager over a real store file in a
// temporary folder of its own, restarted on the same file), run builders and a readable
// printout of recovery actions.

#include "QuillmarCore/Database/Transaction.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/SessionRecovery.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <ostream>

namespace quillmar::sessions::SessionRecovery {

inline void PrintTo(const Action& action, std::ostream* out)
{
    static constexpr const char* kNames[] = {"reattach", "rerunDeterministic", "needsYou", "finalizeOrphan"};
    *out << kNames[static_cast<int>(action.kind())] << '(' << action.runID().toStdString();
    if (action.kind() != Action::Kind::reattach)
        *out << ", " << QString(action.fromStep() + action.reason()).toStdString();
    *out << ')';
}

} // namespace quillmar::sessions::SessionRecovery

namespace quillmar::sessions::tests {

using quillmar::tests::runTask;

inline const Date kRunsStart = Date::fromUnixMilliseconds(1'790'000'000'000);

inline Date atSecond(double seconds)
{
    return kRunsStart.addingSeconds(seconds);
}

inline SessionRun openRun(const QString& id, const WorkSessionID& sessionID, std::optional<WorkerID> workerID,
                          ExecutorKind kind, QStringList steps = {})
{
    SessionRun run;
    run.id = id;
    run.sessionID = sessionID;
    run.workerID = std::move(workerID);
    run.executorKind = kind;
    run.startedAt = kRunsStart;
    for (const QString& step : steps)
        run.steps.append(StepCheckpoint{step, kRunsStart, std::nullopt});
    return run;
}

// One machine: a session store file of its own and a manager over it.
class Machine {
public:
    Machine() : m_id(randomUuid()) { }

    [[nodiscard]] const QUuid& id() const { return m_id; }
    [[nodiscard]] QString path() const { return m_dir.filePath(QStringLiteral("sessions.sqlite")); }

    sessionstore::SessionStore& store()
    {
        if (!m_store)
            m_store.emplace(runTask(sessionstore::SessionStore::open(path(), m_id)));
        return *m_store;
    }

    const std::shared_ptr<SessionManager>& manager()
    {
        if (!m_manager)
            m_manager = runTask(SessionManager::create(store()));
        return m_manager;
    }

    // The process ends (its writes done) and starts again over the same file.
    const std::shared_ptr<SessionManager>& restarted()
    {
        if (m_manager)
            runTask(m_manager->flushPending());
        m_manager.reset();
        if (m_store)
            m_store->close();
        m_store.reset();
        return manager();
    }

    // A statement on the store's own writer (triggers that refuse writes, a table taken away).
    void rawExecute(QStringView sql)
    {
        runTask(store().writer()->write([sql](database::WriteTransaction& tx) { tx.execute(sql); }));
    }

    // The stored rows once the manager's writes are done.
    QList<StepCheckpoint> storedCheckpoints(const QString& runID)
    {
        runTask(manager()->flushPending());
        return runTask(store().checkpoints(runID));
    }
    std::optional<SessionRun> storedRun(const WorkSessionID& sessionID, const QString& runID)
    {
        runTask(manager()->flushPending());
        for (const SessionRun& run : runTask(store().recentRuns(sessionID, 1000)))
            if (run.id == runID)
                return run;
        return std::nullopt;
    }

    WorkSession addSession(Date updatedAt = kRunsStart)
    {
        const WorkSession session = WorkSession::make(
            WorkSessionID::random(), QStringLiteral("Case"), DeviceID::random(), kRunsStart, updatedAt,
            WorkSessionStatus::active, std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
        manager()->storeSession(session);
        return session;
    }

    [[nodiscard]] bool valid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QUuid m_id;
    std::optional<sessionstore::SessionStore> m_store;
    std::shared_ptr<SessionManager> m_manager;
};

} // namespace quillmar::sessions::tests
