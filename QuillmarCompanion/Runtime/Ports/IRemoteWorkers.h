#pragma once
// What worker removal needs of the cloud and the runtime hosts: the termination of a worker's
// cloud server, and the SSH target of a runtime host a worker's container lives on. Main
// thread only.

#include "models/Runtime/CloudBoxDoor.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

// A verified runtime host as tear-down reaches it over SSH.
struct RuntimeHostTarget {
    QString address;
    int port = 22;
    QString user;
    // As the user wrote it; a leading "~" is expanded before use.
    QString identityFile;
    // The host's own name, from its manifest.
    QString hostName;
    friend bool operator==(const RuntimeHostTarget&, const RuntimeHostTarget&) = default;
};

class IRemoteWorkers {
public:
    virtual ~IRemoteWorkers() = default;
    // Terminates the server (and closes its door); a note when it did not go cleanly. A note
    // beginning "Terminated the server" means the server is gone all the same.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> terminateCloudBox(QString provider, QString instanceID,
                                                                               std::optional<QString> region,
                                                                               std::optional<CloudBoxDoor> door) = 0;
};

} // namespace quillmar::runtime
