#pragma once
// The outbox centre: the deliverables workers left in case outboxes, as the outbox panel and
// the phones list them. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

namespace quillmar::runtime {

struct OutboxDeliverable {
    QUrl url;
    QString name;
    qint64 size = 0;
    Date modifiedAt;

    friend bool operator==(const OutboxDeliverable&, const OutboxDeliverable&) = default;
};

struct OutboxCase {
    WorkSessionID id;
    QString title;
    bool isDeleted = false;
    QList<OutboxDeliverable> files;

    // The sum of the files' sizes.
    [[nodiscard]] qint64 totalBytes() const
    {
        qint64 total = 0;
        for (const OutboxDeliverable& file : files)
            total += file.size;
        return total;
    }

    friend bool operator==(const OutboxCase&, const OutboxCase&) = default;
};

// The cases' names by session id and the sessions deleted (tombstoned), with which the outbox
// centre labels its listing of cases.
struct SessionNameIndex {
    QHash<WorkSessionID, QString> names;
    QSet<WorkSessionID> tombstoned;

    friend bool operator==(const SessionNameIndex&, const SessionNameIndex&) = default;
};

class IOutboxCenter {
public:
    virtual ~IOutboxCenter() = default;
    // Deletes the deliverable, then lists the cases again with the index. Reports its own
    // failures; never throws.
    virtual QCoro::Task<void> deleteDeliverable(OutboxDeliverable deliverable, SessionNameIndex index) = 0;
    // Deletes every deliverable of the case, then lists the cases again. Never throws.
    virtual QCoro::Task<void> deleteAll(OutboxCase outboxCase, SessionNameIndex index) = 0;
    // Lists the cases again from the case workspaces, labelled with the index. Never throws.
    virtual QCoro::Task<void> refresh(SessionNameIndex index) = 0;

    // What a panel shows: the cases of the last listing (deleted cases first, then the newest
    // first), the last deletion failure, and the totals over every case. A centre that lists
    // nothing keeps these answers.
    [[nodiscard]] virtual QList<OutboxCase> cases() const { return {}; }
    [[nodiscard]] virtual std::optional<QString> status() const { return std::nullopt; }
    [[nodiscard]] virtual qint64 totalBytes() const { return 0; }
    [[nodiscard]] virtual qsizetype totalFileCount() const { return 0; }
    // `changed` is called after the cases or the status changed, for as long as `context` lives.
    virtual void observe(QObject* context, std::function<void()> changed)
    {
        (void)context;
        (void)changed;
    }
    // The workspaces folder and a case's workspace folder (its id in upper case) as folder
    // URLs; none without a workspaces folder.
    [[nodiscard]] virtual std::optional<QUrl> workspacesRoot() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<QUrl> caseFolder(const WorkSessionID& session) const
    {
        (void)session;
        return std::nullopt;
    }
};

} // namespace quillmar::runtime
