#pragma once
// The artifacts a worker's messages carried inline, by title (`MessagingService` owns them):
// the outbox scan leaves out the files they already showed. Main thread only.

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QString>

namespace quillmar::runtime {

class IInlineArtifacts {
public:
    virtual ~IInlineArtifacts() = default;
    using ArtifactTitlesByWorker = QHash<WorkerID, QHash<QString, qint64>>;
    [[nodiscard]] virtual const ArtifactTitlesByWorker& inlineArtifactTitlesByID() const = 0;
};

} // namespace quillmar::runtime
