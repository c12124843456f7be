#pragma once
// One machine for the executor's tests: a session manager over a real store file, a case
// "S" with two workers and one root task "T", a task "F" of another case, and a recorder
// standing in for the host and every provider. `run` builds an executor for one command,
// lets it go once the command has started and waits (bounded) for the outcome.

#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"
#include "QuillmarCore/Sessions/tests/SessionManagerTestSupport.h"

#include "SessionCommandRecorder.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillmar::sessioncommands {

inline void PrintTo(const Outcome& outcome, std::ostream* out)
{
    if (const auto* declined = outcome.declined())
        *out << "declined(" << declined->action.toStdString() << ", " << rawValue(declined->reason).toStdString()
             << ')';
    else
        *out << "handled";
}

} // namespace quillmar::sessioncommands

namespace quillmar::sessioncommands::tests {

using Action = SessionCommandAction;
using A = SessionCommandAction;

// The host's broadcast, as the recorder writes it.
inline const QString kPublish = QStringLiteral("sessionsDidChange");

class CommandWorld {
public:
    static inline const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);
    static inline const Date kNow = kStart.addingSeconds(3600);

    CommandWorld()
    {
        recorder->now = kNow;
        sessionID = name(WorkSessionID::random(), "S");
        otherSessionID = name(WorkSessionID::random(), "Other");
        worker1 = name(WorkerID::random(), "W1");
        worker2 = name(WorkerID::random(), "W2");
        manager().storeSession(WorkSession::make(sessionID, QStringLiteral("Case"), owner, kStart, kStart,
                                                 WorkSessionStatus::active, QStringLiteral("own-solution"),
                                                 {worker1, worker2}, {{QStringLiteral("region"), QStringLiteral("eu")}},
                                                 {}, std::nullopt, std::nullopt));
        manager().storeSession(WorkSession::make(otherSessionID, QStringLiteral("Other case"), owner, kStart, kStart,
                                                 WorkSessionStatus::active, std::nullopt, {}, {}, {}, std::nullopt,
                                                 std::nullopt));
        taskID = addTask("T", QStringLiteral("Draft the report")).id;
        foreignTaskID = addTask("F", QStringLiteral("Elsewhere"), std::nullopt, otherSessionID).id;
    }

    sessions::SessionManager& manager() { return *machine.manager(); }

    template <typename ID>
    ID name(ID id, const char* shown)
    {
        recorder->names.insert(id.rawValue(), QString::fromLatin1(shown));
        return id;
    }

    WorkTask addTask(const char* shown, const QString& taskName, std::optional<WorkTaskID> parent = std::nullopt,
                     std::optional<WorkSessionID> session = std::nullopt, std::optional<QString> createdBy = {})
    {
        const WorkTaskID id = name(WorkTaskID::random(), shown);
        const auto task = manager().createTask(id, session.value_or(sessionID), parent, taskName, std::nullopt, {},
                                               std::nullopt, WorkTaskStatus::draft, std::nullopt,
                                               createdBy.value_or(QStringLiteral("phone")), std::nullopt, kStart);
        EXPECT_TRUE(task) << taskName.toStdString();
        return task.value_or(WorkTask());
    }

    // Changes a task the way other parts of the system would, at the start time.
    WorkTask change(const WorkTaskID& id, const std::function<void(WorkTask&)>& mutation)
    {
        return manager().updateTask(id, kStart, mutation).value_or(WorkTask());
    }

    WorkTask linkToTracker(const WorkTaskID& id)
    {
        return change(id, [](WorkTask& task) { task.setTrackerRef(QStringLiteral("acme/widgets#42")); });
    }

    // The outcome of one command on `session` (the fixture's case by default), with every
    // provider present but those named.
    Outcome run(Action action, const QSet<QString>& absent = {}, std::optional<WorkSessionID> session = {},
                Date now = kNow)
    {
        QCoro::Task<Outcome> running = [&] {
            const SessionCommandExecutor executor(machine.manager(), owner, recorder,
                                                  recorder->capabilities(recorder, absent));
            return executor.execute(SessionCommand{session.value_or(sessionID), std::move(action)}, now);
        }();
        return quillmar::tests::runWithin(std::move(running), std::chrono::seconds(20));
    }

    // What a fresh manager over the same file reads back.
    std::optional<WorkSession> storedSession(const WorkSessionID& id) { return machine.restarted()->session(id); }
    std::optional<WorkTask> storedTask(const WorkTaskID& id) { return machine.restarted()->task(id); }

    sessions::tests::Machine machine;
    std::shared_ptr<SessionCommandRecorder> recorder = std::make_shared<SessionCommandRecorder>();
    DeviceID owner = DeviceID::random();
    WorkSessionID sessionID;
    WorkSessionID otherSessionID;
    WorkerID worker1;
    WorkerID worker2;
    WorkTaskID taskID;
    WorkTaskID foreignTaskID;
};

class SessionCommandTest : public ::testing::Test, public CommandWorld {
protected:
    QStringList& calls() { return recorder->calls; }
};

} // namespace quillmar::sessioncommands::tests
