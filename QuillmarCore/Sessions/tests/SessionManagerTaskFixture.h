#pragma once
// A session manager over a store file in a temporary folder, with one session of its own
// and helpers to create tasks and read back what reached the store. Shared by the task tests.

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace quillmar::sessions::tests {

class SessionManagerTaskFixture : public ::testing::Test {
protected:
    using SessionStore = sessionstore::SessionStore;

    static inline const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);
    static Date at(double seconds) { return kStart.addingSeconds(seconds); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_session = addSession();
    }

    SessionStore& store()
    {
        if (!m_store)
            m_store.emplace(quillmar::tests::runTask(
                SessionStore::open(m_dir.filePath(QStringLiteral("sessions.sqlite")), m_authority)));
        return *m_store;
    }

    SessionManager& manager()
    {
        if (!m_manager)
            m_manager = quillmar::tests::runTask(SessionManager::create(store()));
        return *m_manager;
    }

    // A fresh manager over a fresh store handle on the same file.
    SessionManager& reopened()
    {
        if (m_manager)
            quillmar::tests::runTask(m_manager->flushPending());
        m_manager.reset();
        if (m_store)
            m_store->close();
        m_store.reset();
        return manager();
    }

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
        database::DatabaseConfiguration configuration;
        configuration.preparationStatements = {QStringLiteral("PRAGMA journal_mode = WAL")};
        database::Database raw =
            database::Database::open(m_dir.filePath(QStringLiteral("sessions.sqlite")), std::move(configuration));
        raw.write([refused](database::WriteTransaction& tx) {
            tx.execute(refused ? QStringLiteral("CREATE TRIGGER refuse_tasks BEFORE INSERT ON session_tasks "
                                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                               : QStringLiteral("DROP TRIGGER refuse_tasks"));
        });
    }

    static QList<QString> names(const QList<WorkTask>& tasks)
    {
        QList<QString> result;
        for (const WorkTask& task : tasks)
            result.append(task.name);
        return result;
    }

    QTemporaryDir m_dir;
    QUuid m_authority = QUuid::createUuid();
    std::optional<SessionStore> m_store;
    std::shared_ptr<SessionManager> m_manager;
    DeviceID m_owner = DeviceID::random();
    WorkSession m_session;
};

} // namespace quillmar::sessions::tests
