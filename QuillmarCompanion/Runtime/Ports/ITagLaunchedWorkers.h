#pragma once
// The folders (symbolic links resolved) in which the companion started a Claude Code worker
// natively, each with that worker, so that the tagged-session hook files a session's requests
// under it (`GatewayService` owns them). Main thread only; every change is announced once.

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QString>

namespace quillmar::runtime {

class ITagLaunchedWorkers {
public:
    using WorkersByFolder = QHash<QString, WorkerID>;

    virtual ~ITagLaunchedWorkers() = default;
    [[nodiscard]] virtual const WorkersByFolder& tagLaunchedWorkers() const = 0;
    // Replaces an earlier entry for the folder.
    virtual void setTagLaunchedWorker(const QString& resolvedFolder, const WorkerID& worker) = 0;
    // Drops every folder of the worker; nothing is announced when it has none.
    virtual void forgetTagLaunchedWorker(const WorkerID& worker) = 0;
};

} // namespace quillmar::runtime
