#pragma once
// What the Outbox panel reads and asks for, and nothing else: the outbox centre's cases (the
// deliverables of every case workspace, deleted cases first), its status sentence and totals,
// the workspaces folder and a case's folder, each change announced; a refresh labelled with the
// sessions' names and the deleted sessions, and the two deletions, which go through the centre
// (it removes only regular files it listed) and then relist the case to the phones. The work
// goes to the hub's one owner of unawaited tasks. `outboxSurface` is the hub's forwarder over
// its outbox centre. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"

#include <QObject>

namespace quillmar::runtime {

class CompanionRuntime;

class OutboxSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~OutboxSurface() override;

    [[nodiscard]] virtual QList<OutboxCase> cases() const = 0;
    [[nodiscard]] virtual std::optional<QString> status() const = 0;
    [[nodiscard]] virtual qint64 totalBytes() const = 0;
    [[nodiscard]] virtual qsizetype totalFileCount() const = 0;
    [[nodiscard]] virtual std::optional<QUrl> workspacesRoot() const = 0;
    [[nodiscard]] virtual std::optional<QUrl> caseFolder(const WorkSessionID& session) const = 0;

    virtual void refresh() = 0;
    virtual void deleteDeliverable(const OutboxDeliverable& deliverable) = 0;
    virtual void deleteAll(const OutboxCase& outboxCase) = 0;

Q_SIGNALS:
    // The cases or the status changed.
    void changed();
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly.
[[nodiscard]] OutboxSurface* outboxSurface(CompanionRuntime& runtime, QObject* parent);

} // namespace quillmar::runtime
