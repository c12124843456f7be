/*
 * Gives store tests their shared base class, fixed times and record builders. Both connections
 * open on first use and stay open until the test ends. The raw one sets only a journal mode and
 * creates no tables, so a test must call store() before it reads or plants rows.
 */
#pragma once
// A session store on a real file in a temporary folder, a second plain connection to the
// same file for looking at rows (and planting rows the store would never write), and small
// record builders.

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "models/Sessions/WorkSession.h"
#include "models/Workers/ChatMessage.h"

#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace quillmar::sessionstore::tests {

using quillmar::tests::runTask;

// A fixed instant, so that expected times don't depend on the clock. Tests express times as
// offsets from it, and negative ones lie before it.
inline const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

inline Date at(double seconds)
{
    return kStart.addingSeconds(seconds);
}

// Gives the exact text a date column should hold. The date must have such a text, as the result is
// dereferenced unchecked.
inline QString storeText(Date date)
{
    return *database::databaseDateText(date);
}

inline ChatMessage message(const WorkerID& worker, const QString& text, Date sentAt, bool fromUser = false)
{
    ChatMessage m;
    m.id = randomUuid();
    m.conversationID = worker.rawValue();
    m.author = fromUser ? ChatMessage::Author::user(DeviceID::random()) : ChatMessage::Author::worker(worker);
    m.body = ChatMessage::Body::text(text);
    m.sentAt = sentAt;
    return m;
}

// The creation time is kStart whatever updatedAt says, and the owner is random, so two calls with
// the same id give different sessions.
inline WorkSession session(const WorkSessionID& id, Date updatedAt, const QString& name = QStringLiteral("Case"))
{
    return WorkSession::make(id, name, DeviceID::random(), kStart, updatedAt, WorkSessionStatus::active,
                             std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
}

class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    [[nodiscard]] QString path() const { return m_dir.filePath(QStringLiteral("sessions.sqlite")); }

    SessionStore& store()
    {
        if (!m_store)
            m_store.emplace(runTask(SessionStore::open(path(), m_authority)));
        return *m_store;
    }

    // A plain connection to the store's file.
    database::Database& raw()
    {
        if (!m_raw) {
            database::DatabaseConfiguration configuration;
            configuration.preparationStatements = {QStringLiteral("PRAGMA journal_mode = WAL")};
            m_raw.emplace(database::Database::open(path(), std::move(configuration)));
        }
        return *m_raw;
    }

    std::int64_t count(QStringView sql)
    {
        // A query without a value gives -1, which can't be mistaken for a count of 0.
        return raw().read([sql](database::ReadTransaction& tx) { return tx.int64Value(sql).value_or(-1); });
    }

    void rawExecute(QStringView sql, std::initializer_list<database::DatabaseValue> arguments = {})
    {
        // The named list keeps the values alive in one block while the span points into it.
        QList<database::DatabaseValue> values(arguments);
        raw().write([&](database::WriteTransaction& tx) { tx.execute(sql, std::span(values.cbegin(), values.cend())); });
    }

    // Declared first so that it is destroyed last: both connections close before the folder is
    // removed.
    QTemporaryDir m_dir;
    QUuid m_authority = randomUuid();
    std::optional<SessionStore> m_store;
    std::optional<database::Database> m_raw;
};

} // namespace quillmar::sessionstore::tests
