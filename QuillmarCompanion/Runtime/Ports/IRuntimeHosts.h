#pragma once
// The runtime hosts this Mac can start workers on and their health records. Main thread only.

#include "models/Foundation/Date.h"
#include "models/Runtime/RuntimeHostHealth.h"

#include <QHash>
#include <QString>

namespace quillmar::runtime {

class IRuntimeHosts {
public:
    virtual ~IRuntimeHosts() = default;
    // Folds one observation into the host's health record; an empty host id is ignored, and
    // plain traffic is taken at most once a minute per host.
    virtual void record(const QString& hostID, const RuntimeHostSignal& signal, Date at) = 0;
    // An agent count for every host with a record or a count (0 when it has none).
    virtual void recordAgentCounts(const QHash<QString, qint64>& counts, Date at) = 0;
};

} // namespace quillmar::runtime
