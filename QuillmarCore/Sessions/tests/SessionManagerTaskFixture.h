#pragma once
// A machine (a manager over a store file of its own) with one session of the fixture's
// owner, and helpers to create tasks and read back what reached the store. Shared by the
// task tests.

#include "SessionManagerTestSupport.h"

#include <algorithm>

namespace quillmar::sessions::tests {

class SessionManagerTaskFixture : public ::testing::Test {
protected:
    using SessionStore = sessionstore::SessionStore;

    static inline const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);
    static Date at(double seconds) { return kStart.addingSeconds(seconds); }

    void SetUp() override
    {
        ASSERT_TRUE(m_machine.valid());
        m_session = addSession();
    }

    SessionStore& store() { return m_machine.store(); }
    SessionManager& manager() { return *m_machine.manager(); }
    // A fresh manager over a fresh store handle on the same file.
    SessionManager& reopened() { return *m_machine.restarted(); }

    WorkSession addSession(const DeviceID& owner = DeviceID())
    {
        const WorkSession session = WorkSession::make(WorkSessionID::random(), QStringLiteral("Case"),
                                                      owner.rawValue().isNull() ? m_owner : owner, kStart, kStart,
                                                      WorkSessionStatus::active, std::nullopt, {}, {}, {},
                                                      std::nullopt, std::nullopt);
        manager().storeSession(session);
        return session;
    }

    // A task of the fixture's session (or the given one) through the manager.
    WorkTask add(const QString& name, Date createdAt, std::optional<WorkTaskID> parent = std::nullopt,
                 std::optional<QString> createdBy = std::nullopt, WorkTaskStatus status = WorkTaskStatus::draft,
                 std::optional<WorkSessionID> session = std::nullopt)
    {
        const auto task = manager().createTask(WorkTaskID::random(), session.value_or(m_session.id), parent, name,
                                               std::nullopt, {}, std::nullopt, status, std::nullopt,
                                               std::move(createdBy), std::nullopt, createdAt);
        EXPECT_TRUE(task) << name.toStdString();
        return task.value_or(WorkTask());
    }

    // Changes a task as other parts of the system would (workers, statuses, runs).
    WorkTask change(const WorkTaskID& id, const std::function<void(WorkTask&)>& mutation)
    {
        return manager().updateTask(id, manager().task(id)->updatedAt, mutation).value_or(WorkTask());
    }

    // Every task the store holds, by id, after the manager's writes have settled.
    QHash<WorkTaskID, WorkTask> stored()
    {
        EXPECT_EQ(quillmar::tests::runTask(manager().flushPending()), 0);
        QHash<WorkTaskID, WorkTask> result;
        for (const WorkTask& task : quillmar::tests::runTask(store().allTasks()))
            result.insert(task.id, task);
        return result;
    }

    // While refused, every task row the store is asked to write fails.
    void refuseTaskWrites(bool refused)
    {
        m_machine.rawExecute(refused ? QStringView(u"CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_tasks "
                                                   u"BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                     : QStringView(u"DROP TRIGGER refuse_tasks"));
    }

    static QList<QString> names(const QList<WorkTask>& tasks)
    {
        QList<QString> result;
        for (const WorkTask& task : tasks)
            result.append(task.name);
        return result;
    }

    Machine m_machine;
    DeviceID m_owner = DeviceID::random();
    WorkSession m_session;
};

} // namespace quillmar::sessions::tests
