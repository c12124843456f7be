#pragma once
// A request to run one container.

#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::sandbox {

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
    // Read-write mounts, each "host path:container path".
    QStringList mounts;
    // Read-only mounts in the same form.
    QStringList readOnlyMounts;
    std::optional<QString> entrypoint;

    QUILLMAR_RECORD_FIELDS(ContainerRunSpec, image, name, environment, cpus, memory, command, detached, mounts,
                           readOnlyMounts, entrypoint)
};

} // namespace quillmar::sandbox
