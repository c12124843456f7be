#pragma once
// One container engine's command-line vocabulary: sub-commands, flags, time-outs, and the
// readers of its inspect and list output. A plain value: every field may be overridden, and
// the function fields may be called from any thread. Docker and Colima share one table;
// Podman is driven through it too.

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerLifecycleState.h"
#include "QuillmarCore/Process/CommandResult.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::sandbox {

// One container of a list: its name (or identifier) and the engine's state word.
struct ContainerListEntry {
    QString name;
    QString state;

    QUILLMAR_RECORD_FIELDS(ContainerListEntry, name, state)
};

struct ContainerCommands {
    using ArgumentsFor = std::function<QStringList(const QString& name)>;
    using StateParser = std::function<ContainerLifecycleState(const process::CommandResult&)>;
    using ListParser = std::function<QList<ContainerListEntry>(const process::CommandResult&, const QString& imagePrefix)>;

    QString run = QStringLiteral("run");
    QString stop = QStringLiteral("stop");
    QString start = QStringLiteral("start");
    QString remove = QStringLiteral("rm");
    QStringList detachFlags{QStringLiteral("--detach")};
    QStringList forceRemoveFlags{QStringLiteral("--force")};
    // Part of the vocabulary, but never passed: a run hands its environment over in a file
    // so that no value shows on a command line.
    QString envFlag = QStringLiteral("-e");
    QString envFileFlag = QStringLiteral("--env-file");
    QString volumeFlag = QStringLiteral("-v");
    QString mountFlag = QStringLiteral("--mount");
    QString nameFlag = QStringLiteral("--name");
    QString entrypointFlag = QStringLiteral("--entrypoint");
    QString cpusFlag = QStringLiteral("--cpus");
    QString memoryFlag = QStringLiteral("--memory");
    double runTimeout = 120;
    // Stop, start, remove, inspect and logs.
    double opTimeout = 30;
    ArgumentsFor inspectArgs = [](const QString& name) { return QStringList{QStringLiteral("inspect"), name}; };
    ArgumentsFor logsArgs = [](const QString& name) { return QStringList{QStringLiteral("logs"), name}; };
    StateParser parseState = &ContainerCommands::parseInspectState;
    // Every container, stopped ones included.
    QStringList listArgs{QStringLiteral("list"), QStringLiteral("--all")};
    // The listed containers whose image begins with the prefix.
    ListParser parseWorkerList = &ContainerCommands::parseContainerList;
    ArgumentsFor deleteArgs = [](const QString& name) { return QStringList{QStringLiteral("delete"), name}; };

    // The tables, each made once and copied.
    [[nodiscard]] static ContainerCommands appleContainer();
    [[nodiscard]] static ContainerCommands docker();
    // The Docker table for Docker and Colima; the Apple Container table otherwise, no
    // engine included.
    [[nodiscard]] static ContainerCommands forEngine(std::optional<ContainerEngine> engine);

    // Non-zero exit: absent. Then, in the lower-cased output and error text: a stopped
    // marker ("running": false, "status": "exited" or "stopped", with or without the
    // space) gives stopped, "running" gives running, "stopped" or "exited" gives stopped,
    // anything else unknown.
    [[nodiscard]] static ContainerLifecycleState parseInspectState(const process::CommandResult& result);
    // Apple Container's table: a header line, then space-separated columns; yields
    // (first column, fifth column lower-cased) for lines of more than four columns whose
    // second column (the image) begins with the prefix.
    [[nodiscard]] static QList<ContainerListEntry> parseContainerList(const process::CommandResult& result,
                                                                      const QString& imagePrefix);
    // Name, image and state separated by tabs, no header; yields (name, "running" or
    // "stopped"). Podman's "Up ..." status text counts as running.
    [[nodiscard]] static QList<ContainerListEntry> parseDockerList(const process::CommandResult& result,
                                                                   const QString& imagePrefix);
};

} // namespace quillmar::sandbox
