#pragma once
// A memory context that answers the text the test sets and names solutions from its table,
// each call written into `calls` in order.

#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"

#include <QHash>
#include <QStringList>

namespace quillmar::runtime::tests {

// The lines: "memory <solution or -> <session or ->", "names <id,...>".
class RecordingMemoryContext final : public IMemoryContext {
public:
    RecordingMemoryContext();
    ~RecordingMemoryContext() override;

    // `text`; the solution asked for is noted in `solutionsAsked` too ("-" for none).
    QCoro::Task<std::optional<QString>> workerMemoryContext(std::optional<QString> solutionID,
                                                            std::optional<WorkSessionID> sessionID) override;
    // Each id with its name in `names`, or the id itself.
    QCoro::Task<QList<QPair<QString, QString>>> solutionDisplayNames(QStringList ids) override;

    std::optional<QString> text;
    QHash<QString, QString> names;
    QStringList calls;
    QStringList solutionsAsked;
};

} // namespace quillmar::runtime::tests
