#pragma once
// What the system learns about a worker, as readable pages of one page store: the worker's
// history grouped by task, the status of the task in hand, four pages only people fill in, and
// one page per approval decision. The journal holds its store and nothing else; every page is
// made afresh from the arguments of the call. The text of the history and status sections is
// made by the pure functions below (their lines in `WorkerActivityText.cpp`).
//
// The store usually lives in a worker folder, which agents write: every write goes through the
// store's writes, which follow no link. The decision pages may leave the machine with the
// folder, so every text a worker or a command brought in (the decision's title, file name, log
// line, command and context lines; the history and status lines) is written with credentials
// redacted.

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Knowledge/QKFStore.h"

#include "models/Foundation/Date.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerTask.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::knowledge {

class QKFJournal {
public:
    using Section = QKFFormat::Section;

    explicit QKFJournal(QKFStore store) : m_store(std::move(store)) {}

    [[nodiscard]] const QKFStore& store() const { return m_store; }

    // "workers/<slug of the name>", "workers/unnamed" when the slug is empty.
    [[nodiscard]] static QString workerPagesFolder(const QString& workerName);

    // The memory, goals, preferences and skills pages of the worker, each written only when
    // nothing stands at its path. Throws `KnowledgeError` at the first page that cannot be
    // written; the pages before it stay.
    void seedWorkerPages(const Worker& worker, Date now) const;
    // The history page's task sections replaced (or added) one by one, written in one piece,
    // then an `update` line in the log. Without events a missing page is not made and nothing
    // is logged. Throws `KnowledgeError` when the page cannot be written: the old page stays
    // whole and nothing is logged.
    void writeHistory(const Worker& worker, const QList<WorkerEvent>& events, Date now) const;
    // The whole current-task page; no log line. Throws `KnowledgeError`.
    void writeCurrentTask(const Worker& worker, const std::optional<WorkerTask>& task,
                          const QList<WorkerEvent>& events, Date now) const;
    // The decision's page ("projects/<slug>/decisions/<name>.md", or "decisions/<name>.md"
    // without a project) and a `creation` line in the log. Returns the page path. Throws
    // `KnowledgeError`.
    QString writeDecision(const std::optional<QString>& project, const Worker& worker,
                          const ApprovalDecisionRecord& decision, Date now) const;
    // "<slug of the redacted title, or decision>-<first eight characters of the request id>".
    [[nodiscard]] static QString decisionName(const ApprovalDecisionRecord& decision);
    // The page title ("Decision: " and the redacted title, or "untitled action" when nothing is
    // left of it) and its "Proposed Action", "Decision" and "Context" sections.
    [[nodiscard]] static std::pair<QString, QList<Section>> decisionSections(const Worker& worker,
                                                                             const ApprovalDecisionRecord& decision);

    // One short sentence for the event kind. A fraction shows as a whole percentage rounded
    // half away from zero, or "?%" when it is no finite number or too large to be one.
    [[nodiscard]] static QString eventLine(const WorkerEventKind& kind);
    // One section per task (by its first event, ties by task id text), the events without a
    // task last under "General"; no sections without events.
    [[nodiscard]] static QList<Section> historySections(const QList<WorkerEvent>& events);
    // "Status" idle without a task; otherwise "Task", "Status" and (with events) "Recent
    // Activity" holding the five latest events, oldest first.
    [[nodiscard]] static QList<Section> statusSections(const std::optional<WorkerTask>& task,
                                                       const QList<WorkerEvent>& events);

private:
    QKFStore m_store;
};

} // namespace quillmar::knowledge
