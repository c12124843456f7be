#pragma once
// Worker names mapped to workers, shared with gateways that look names up on their own
// threads while the runtime writes on the main thread. One mutex guards the map and is held
// for the whole of each operation; no other lock is taken under it. Names compare as whole
// strings: no trimming, no case folding.

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace quillmar::runtime {

class BridgeWorkerIndex {
public:
    using Map = QHash<QString, WorkerID>;

    BridgeWorkerIndex() = default;
    BridgeWorkerIndex(const BridgeWorkerIndex&) = delete;
    BridgeWorkerIndex& operator=(const BridgeWorkerIndex&) = delete;

    [[nodiscard]] std::optional<WorkerID> lookup(const QString& name) const;
    void set(const QString& name, const WorkerID& id);
    void remove(const QString& name);
    void replaceAll(Map map);

private:
    mutable std::mutex m_mutex;
    Map m_map;
};

} // namespace quillmar::runtime
