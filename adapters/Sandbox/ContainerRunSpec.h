#pragma once
// A request to run one container.

#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::sandbox {

// The network a container joins: the engine's own, or the box network, on which the
// container reaches this computer's loopback at "host.docker.internal" and nothing beyond
// it, with no name server (Podman; Docker only adds the host name), or none at all (its own
// loopback alone).
enum class ContainerNetwork { engineDefault, box, none };

// Labels put on a container or an image, by key.
using ContainerLabels = QMap<QString, QString>;

struct ContainerRunSpec {
    // Passed as written.
    QString image;
    QString name;
    // Handed over in an env file; empty means no file.
    QMap<QString, QString> environment;
    std::optional<int> cpus;
    // Passed as written.
    std::optional<QString> memory;
    // The arguments after the image.
    QStringList command;
    bool detached = false;
    // Made for a terminal to attach to: its standard input kept open, given a terminal of its
    // own, and removed once its command ends.
    bool terminal = false;
    // Read-write mounts, each "host path:container path".
    QStringList mounts;
    // Read-only mounts in the same form.
    QStringList readOnlyMounts;
    std::optional<QString> entrypoint;
    ContainerLabels labels;
    ContainerNetwork network = ContainerNetwork::engineDefault;
    // On the box network of an engine that confines it (Podman): the only ports of this
    // computer's loopback the box may reach; none leaves every one reachable.
    std::optional<QList<quint16>> hostPorts;
    // Docker: the address of this computer where the gateway and the egress proxy listen, the
    // host address a box of a rootless engine is held to (its bridge's gateway lies in the
    // engine's own network namespace, not on this computer); a box of root's engine is held to
    // its bridge's gateway.
    std::optional<QString> hostAddress;
    // The container's ports published on this computer's 127.0.0.1 only, each at a port the
    // engine picks (its "port" command names it); none where the engine cannot publish.
    QList<int> loopbackPorts;

    QUILLMAR_RECORD_FIELDS(ContainerRunSpec, image, name, environment, cpus, memory, command, detached, terminal, mounts,
                           readOnlyMounts, entrypoint, labels, network, hostPorts, hostAddress, loopbackPorts)
};

} // namespace quillmar::sandbox
