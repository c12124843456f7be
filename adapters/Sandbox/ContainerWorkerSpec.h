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

// The ports a box publishes for the preview of its dev server: the usual defaults of the
// common dev servers (Next and Express, Vite and its preview, Angular, Flask, Django and
// Python's http.server, the 8080 family, Jupyter).
inline const QList<int>& devServerPorts()
{
    static const QList<int> ports{3000, 3001, 4173, 4200, 5000, 5173, 8000, 8080, 8888};
    return ports;
}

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
    // As `ContainerRunSpec::hostAddress`.
    std::optional<QString> hostAddress;
    // Published on 127.0.0.1 only (ContainerRunSpec).
    QList<int> loopbackPorts;

    QUILLMAR_RECORD_FIELDS(ContainerWorkerSpec, name, runtime, backend, image, cpus, memory, extraEnvironment, mounts,
                           readOnlyMounts, labels, network, hostPorts, hostAddress, loopbackPorts)
};

} // namespace quillmar::sandbox
