#pragma once
// Knowledge stores over a folder the test names: a solution's project folder is
// "<root>/projects/<id>", and no store holds pages.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime::tests {

// With a log, the listings are written into it: "summaries", "snapshot <solution>".
class RecordingKnowledgeStores final : public IKnowledgeStores {
public:
    RecordingKnowledgeStores();
    explicit RecordingKnowledgeStores(std::optional<QString> root, CallLog log = {});
    ~RecordingKnowledgeStores() override;

    // None without `root` or for an empty id; with `slugs`, the id made safe for a path as the
    // real store makes it.
    std::optional<QString> solutionProjectFolder(const QString& solutionID) override;
    // `summaries`.
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override;
    // An empty snapshot of the solution.
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) override;

    std::optional<QString> root;
    CallLog log;
    bool slugs = false;
    QList<KnowledgeStoreSummary> summaries;
};

} // namespace quillmar::runtime::tests
