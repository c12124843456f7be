#pragma once
// A request to start one worker container.

#include "adapters/Sandbox/ContainerRunSpec.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::sandbox {

struct ContainerWorkerSpec {
    // The container's name, also the worker's name inside it.
    QString name;
    // The worker runtime's name.
    QString runtime;
    std::optional<QString> backend;
    QString image;
    std::optional<int> cpus;
    std::optional<QString> memory;
    QMap<QString, QString> extraEnvironment;
    // Read-write mounts, each "host path:container path".
    QStringList mounts;
    // Read-only mounts in the same form.
    QStringList readOnlyMounts;
    ContainerLabels labels;
    ContainerNetwork network = ContainerNetwork::engineDefault;
    // As `ContainerRunSpec::hostPorts`.
    std::optional<QList<quint16>> hostPorts;

    QUILLMAR_RECORD_FIELDS(ContainerWorkerSpec, name, runtime, backend, image, cpus, memory, extraEnvironment, mounts,
                           readOnlyMounts, labels, network, hostPorts)
};

} // namespace quillmar::sandbox
