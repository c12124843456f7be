#pragma once
// The knowledge pages the phone is shown: a project's decision pages and knowledge notes read
// from a page store, the policy page of a worker folder's AGENTS.md, and a worker's knowledge
// snapshot made of them. Every read happens on the calling thread, nothing is cached, and a
// file that cannot be read is left out without a word (a page reached through a link with the
// store's one log line).

#include "QuillmarCore/Knowledge/QKFJournal.h"
#include "QuillmarCore/Knowledge/QKFStore.h"

#include "models/Workers/Worker.h"
#include "protocol/Messages/KnowledgeSnapshot.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::knowledge {

// What the runtime keeps of a worker whose folder it prepared: the folder (which holds the
// worker's page store), the worker as it was then, and the journal over that store.
struct QKFWorkerContext {
    QString directory;
    Worker worker;
    std::optional<QKFJournal> journal = std::nullopt;
};

// The project's decision pages, then the shared ones, newest first (pages without a time
// last, ties in file-name order).
[[nodiscard]] QList<KnowledgePage> decisionPages(const QKFStore& store, const QString& project);
// The project's knowledge notes in file-name order, each with its "description" as provenance.
[[nodiscard]] QList<KnowledgePage> knowledgePages(const QKFStore& store, const QString& project);
// "Quillmar Policy": the AGENTS.md policy section and one line per rule the file holds; none
// when the file gives no rules (or cannot be read).
[[nodiscard]] std::optional<KnowledgePage> policyPage(const QString& folder);
// The worker's current task, history, project decisions and policy, in that order; no pages
// without a context or when its store cannot be opened.
[[nodiscard]] KnowledgeSnapshot workerKnowledgeSnapshot(const WorkerID& worker,
                                                        const std::optional<QKFWorkerContext>& context, Date now);

} // namespace quillmar::knowledge
