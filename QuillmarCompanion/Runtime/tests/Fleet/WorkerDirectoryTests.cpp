// The runtime's worker directory: queries by session and name, and when it notifies.

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

Worker worker(const QString& name, std::optional<QString> sessionText = std::nullopt)
{
    Worker w;
    w.id = WorkerID::random();
    w.name = name;
    if (sessionText)
        w.metadata = StringMap{{QStringLiteral("sessionID"), *sessionText}};
    return w;
}

TEST(WorkerDirectory, AnswersBySessionIdAndName)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkSessionID other = WorkSessionID::random();
    const Worker lower = worker(QStringLiteral("ada"), session.description().toLower());
    const Worker loose = worker(QStringLiteral("bo"));
    const Worker notAUuid = worker(QStringLiteral("ada"), QStringLiteral("case-7"));
    const Worker upper = worker(QStringLiteral("cy"), session.description());
    WorkerDirectory directory;
    directory.setWorkers({lower, loose, notAUuid, upper});

    EXPECT_TRUE(directory.contains(upper.id));
    EXPECT_FALSE(directory.contains(WorkerID::random()));
    EXPECT_EQ(directory.workerIDs(session), (QList<WorkerID>{lower.id, upper.id}));
    EXPECT_TRUE(directory.workerIDs(other).isEmpty());
    EXPECT_TRUE(directory.hasWorkerInSession(session));
    EXPECT_FALSE(directory.hasWorkerInSession(other));
    // A "sessionID" that is not a UUID counts as no session.
    EXPECT_EQ(directory.workerIDsWithoutSession(), (QList<WorkerID>{loose.id, notAUuid.id}));
    EXPECT_EQ(directory.workerNames(), (QSet<QString>{QStringLiteral("ada"), QStringLiteral("bo"), QStringLiteral("cy")}));
}

TEST(WorkerDirectory, ReplacingAFieldNotifiesOnlyWhenItDiffers)
{
    const Worker ada = worker(QStringLiteral("ada"));
    WorkerDirectory directory;
    directory.setWorkers({ada});
    directory.setInboxByID({{ada.id, QStringLiteral("/in")}});
    QSignalSpy workers(&directory, &WorkerDirectory::workersChanged);
    QSignalSpy inbox(&directory, &WorkerDirectory::inboxByIDChanged);
    QSignalSpy outbox(&directory, &WorkerDirectory::outboxByIDChanged);

    directory.setWorkers({ada});
    directory.setInboxByID({{ada.id, QStringLiteral("/in")}});
    directory.setOutboxByID({});
    EXPECT_EQ(workers.count() + inbox.count() + outbox.count(), 0);

    Worker renamed = ada;
    renamed.role = QStringLiteral("reviewer");
    directory.setWorkers({renamed});
    directory.setInboxByID({{ada.id, QStringLiteral("/in2")}});
    EXPECT_EQ(workers.count(), 1);
    EXPECT_EQ(inbox.count(), 1);
    EXPECT_EQ(outbox.count(), 0);
}

TEST(WorkerDirectory, FolderSettersAlwaysNotifyAndClearingGoesInboxThenOutbox)
{
    const WorkerID id = WorkerID::random();
    const WorkerID kept = WorkerID::random();
    WorkerDirectory directory;
    QStringList notices;
    QObject::connect(&directory, &WorkerDirectory::inboxByIDChanged, &directory,
                     [&] { notices.append(QStringLiteral("inbox")); });
    QObject::connect(&directory, &WorkerDirectory::outboxByIDChanged, &directory,
                     [&] { notices.append(QStringLiteral("outbox")); });

    directory.setInbox(QStringLiteral("/in"), id);
    directory.setInbox(QStringLiteral("/in"), id);
    directory.setOutbox(QStringLiteral("/out"), id);
    directory.setOutbox(QStringLiteral("/kept"), kept);
    EXPECT_EQ(notices, (QStringList{QStringLiteral("inbox"), QStringLiteral("inbox"), QStringLiteral("outbox"),
                                    QStringLiteral("outbox")}));
    EXPECT_EQ(directory.inboxByID().value(id), QStringLiteral("/in"));

    notices.clear();
    directory.clearFolders(id);
    EXPECT_EQ(notices, (QStringList{QStringLiteral("inbox"), QStringLiteral("outbox")}));
    EXPECT_TRUE(directory.inboxByID().isEmpty());
    EXPECT_EQ(directory.outboxByID(), (WorkerDirectory::Folders{{kept, QStringLiteral("/kept")}}));

    // A worker with nothing recorded: both maps unchanged, both still announced.
    notices.clear();
    directory.clearFolders(WorkerID::random());
    EXPECT_EQ(notices, (QStringList{QStringLiteral("inbox"), QStringLiteral("outbox")}));
    EXPECT_EQ(directory.outboxByID().size(), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
