/*
 * Before a test's body runs, it has a fresh folder, a store opened in it and one case, and pending
 * writes are flushed once the body ends. The session manager and the fixture share one clock
 * object, so times passed by the helpers come from the same source the manager was given. Tasks
 * made through the helper all belong to that one case.
 */
#pragma once
// A supervisor's workspace root in a temporary folder with its session manager over a real
// "sessions.sqlite", the log lines the units write, and a case to work on.

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/WorkSession.h"

#include "TaskWait.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::tests {

class SupervisorCaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_sessions = runWithin(sessions::SessionManager::open(root() + u"/sessions.sqlite", m_machine, m_clock));
        ASSERT_TRUE(m_sessions->persistence().persistent);
        m_case = m_sessions->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Held case"), m_owner,
                                             std::nullopt, {}, m_clock->now());
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the manager may still
        // be null here.
        if (m_sessions)
            (void)runWithin(m_sessions->flushPending());
    }

    [[nodiscard]] QString root() const { return m_root.path(); }
    [[nodiscard]] std::function<void(const QString&)> logger()
    {
        // The callback holds the fixture's pointer, so it must not be called after the test object
        // is gone.
        return [this](const QString& line) { m_log.append(line); };
    }

    WorkTask addTask(const QString& name, WorkTaskStatus status = WorkTaskStatus::draft,
                     std::optional<JobExecutor> executor = std::nullopt)
    {
        const std::optional<WorkTask> task =
            m_sessions->createTask(WorkTaskID::random(), m_case.id, std::nullopt, name, std::nullopt, {},
                                   std::move(executor), status, std::nullopt, std::nullopt, std::nullopt,
                                   m_clock->now());
        // ASSERT_TRUE cannot be used in a function that returns a value; a failed creation is
        // recorded and a default task returned.
        EXPECT_TRUE(task);
        return task.value_or(WorkTask());
    }

    // Declared before m_sessions, so it is destroyed after it and the database's folder outlasts
    // the fixture's hold on the manager.
    QTemporaryDir m_root;
    const QUuid m_machine = QUuid::createUuid();
    const DeviceID m_owner = DeviceID(QUuid::createUuid());
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::shared_ptr<sessions::SessionManager> m_sessions;
    WorkSession m_case;
    QStringList m_log;
};

} // namespace quillmar::tests
