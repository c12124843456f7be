#pragma once
// Stand-ins for the owners the messages to workers reach, until tagged sessions and the ingest
// gateway's workers are built. Each logs its absence once: no held ask and no tag gateway (the
// inbox is kept in memory), and no external worker to prompt.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IExternalWorkers.h"
#include "QuillmarCompanion/Runtime/Ports/ITagSessions.h"

#include <QHash>
#include <QStringList>

namespace quillmar::runtime {

class AbsentTagSessions final : public ITagSessions {
public:
    AbsentTagSessions();
    std::optional<QUuid> takePendingTagAsk(const WorkerID&) override { return std::nullopt; }
    bool answerCommand(const QUuid& requestID, const QString& text, bool ok) override;
    void addToTagInbox(const WorkerID& worker, const QString& text) override;
    [[nodiscard]] QStringList inbox(const WorkerID& worker) const { return m_inbox.value(worker); }

private:
    AbsentNotice m_notice;
    QHash<WorkerID, QStringList> m_inbox;
};

class AbsentExternalWorkers final : public IExternalWorkers {
public:
    static inline const QString kUnavailable =
        QStringLiteral("No ingest gateway runs in this build, so no external worker can be prompted.");
    AbsentExternalWorkers();
    // Always throws: there is no gateway to send through.
    QCoro::Task<void> sendPrompt(WorkerID worker, QString text) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
