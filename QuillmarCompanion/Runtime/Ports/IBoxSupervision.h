#pragma once
// What the sandboxes reach of the supervision (`SupervisionService` owns it): which lease
// holder each worker is, recorded when a box takes its workspace lease, and the containers of
// workers removed moments ago, whose tear-down runs. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QString>

namespace quillmar::runtime {

class IBoxSupervision {
public:
    using LeaseHolders = QHash<WorkerID, QString>;

    virtual ~IBoxSupervision() = default;
    [[nodiscard]] virtual LeaseHolders& leaseHolderByWorker() = 0;
    // Containers of removed workers, by name, with the time of their removal.
    [[nodiscard]] virtual const QHash<QString, Date>& recentlyDeletedContainers() const = 0;
};

} // namespace quillmar::runtime
