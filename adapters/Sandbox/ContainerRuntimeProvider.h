#pragma once
// The one way the application uses a local container engine: makes sure it runs, checks and
// builds images, starts a worker's container with the environment that lets it reach the
// application, stops, wakes and removes containers, runs one-off containers and commands
// inside them, lists the application's containers and clears away stopped ones and build
// leftovers.
//
// A value built for one detected engine and holding no changing state: any task may copy
// and use it, and every operation works on its own copy. Container work goes through the
// sandbox and its command table; exec, image checks and builds, prunes and lists run the
// engine's program directly. Queries turn failures into neutral answers (none, false, an
// empty list); only the start and stop family, builds and the engine check throw.

#include "adapters/Sandbox/ContainerCommands.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/ContainerProviderError.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "adapters/Sandbox/ContainerWorkerSpec.h"
#include "adapters/Sandbox/IngestEndpoint.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Workers/RuntimeHealth.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <optional>

namespace quillmar::sandbox {

// How an image build reaches the network through the egress proxy: the proxy's address as a
// build in the holder box reaches it, with the build's credentials ("http://quillmar:<token>@
// <box host address>:<port>"; a secret, never logged or put on a command line), and the
// name and image of the holder box whose network the build joins (an image already on this
// computer holding /bin/sh: the holder's command never runs).
struct ImageBuildProxy {
    QString proxyURL;
    QString holderName;
    QString holderImage;
};

struct ContainerRuntimeProvider {
    ContainerEngineStatus engineStatus;
    ContainerSandbox sandbox;
    process::CommandRunner runner;
    ContainerCommands commands;

    // The table is `commands`, or the one `ContainerCommands::forEngine` gives for the
    // status's engine and program; the sandbox runs the status's program (an empty path when none).
    ContainerRuntimeProvider(ContainerEngineStatus status, process::CommandRunner runner,
                             std::optional<ContainerCommands> commands = std::nullopt);

    // Returns when the engine runs. Throws `engineUnavailable` without an engine or program,
    // `engineStartFailed` when a Docker-family engine is not running (it is never started)
    // or Apple Container could not be started.
    [[nodiscard]] QCoro::Task<> ensureEngineRunning() const;

    // The spec's extra variables with QUILLMAR_INGEST_URL, QUILLMAR_INGEST_TOKEN,
    // QUILLMAR_WORKER_NAME and QUILLMAR_RUNTIME set over them, and QUILLMAR_BACKEND when the
    // spec names a backend.
    [[nodiscard]] static QMap<QString, QString> workerEnvironment(const ContainerWorkerSpec& spec,
                                                                  const IngestEndpoint& endpoint);

    // Starts the worker's container in the background (the image's own command); returns
    // what the sandbox's run returns. Errors pass through.
    [[nodiscard]] QCoro::Task<QString> startWorker(ContainerWorkerSpec spec, IngestEndpoint endpoint) const;
    [[nodiscard]] QCoro::Task<> stopWorker(QString name) const;
    [[nodiscard]] QCoro::Task<> resumeWorker(QString name) const;
    // Stops (a failure ignored) and removes by force.
    [[nodiscard]] QCoro::Task<> removeWorker(QString name) const;

    // "exec <name> <arguments>": standard output trimmed on exit code 0, else none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> exec(QString name, QStringList arguments, double timeout) const;
    [[nodiscard]] QCoro::Task<bool> execSucceeds(QString name, QStringList arguments, double timeout) const;
    // Runs a container to its end and returns its output, or none when it failed. The
    // container is removed afterwards by a background task that is not waited for.
    [[nodiscard]] QCoro::Task<std::optional<QString>> runOnce(QString image, QString name,
                                                              std::optional<QString> entrypoint, QStringList command,
                                                              QStringList mounts) const;
    // The same for a run made whole by its caller (its network, read-only mounts, ...).
    [[nodiscard]] QCoro::Task<std::optional<QString>> runOnce(ContainerRunSpec run) const;
    [[nodiscard]] QCoro::Task<bool> imageExists(QString image) const;
    // "build -f <dockerfile> -t <tag> --label key=value… <context>", with the table's
    // offline flags (no network at all) for a build that downloads nothing. Throws
    // `engineUnavailable` without a program and `engineStartFailed` for labels that are not
    // valid and with the build's whole standard error when it fails.
    // A build whose steps run in a holder box (`ContainerCommands::buildsInHolder`) names it
    // `holderName` when given (a name no worker takes), else a name of its own.
    [[nodiscard]] QCoro::Task<> buildImage(QString tag, QString contextPath, QString dockerfilePath, double timeout,
                                           ContainerLabels labels, bool offline = false,
                                           QString holderName = QString()) const;
    // The same build held to the egress proxy (`ContainerCommands::buildsInBoxNamespace`): it
    // joins the namespace of a holder box (the build's labels) confined
    // as a box is, to TCP at the proxy's port of the box host address alone, and its steps
    // get the proxy in HTTP_PROXY, HTTPS_PROXY and their lower-case twins (NO_PROXY empty),
    // handed to the engine in its environment; nothing is pulled (its base images are this
    // computer's). The holder is removed once the build ends.
    // Throws as the build above does, and `ContainerError` when the holder cannot be made or
    // confined or the engine cannot build that way.
    [[nodiscard]] QCoro::Task<> buildImageThroughProxy(QString tag, QString contextPath, QString dockerfilePath,
                                                       double timeout, ContainerLabels labels,
                                                       ImageBuildProxy proxy) const;
    // Prune only what carries every label of `selection`: an empty selection, labels that are
    // not valid or an engine that cannot select by label prune nothing. Never fail: every
    // outcome is ignored.
    [[nodiscard]] QCoro::Task<> pruneImages(ContainerLabels selection) const;
    [[nodiscard]] QCoro::Task<> pruneBuilder(ContainerLabels selection) const;

    // The containers carrying every label of `selection` (an empty selection: every container
    // of the engine); empty when the engine cannot be asked. A listed name that no engine
    // would take as a name (a tab in it, an option's dash) is left out and logged.
    [[nodiscard]] QCoro::Task<QList<ContainerListEntry>> listWorkers(ContainerLabels selection) const;
    // The same, or none when the engine cannot be asked, cannot select by label or does not
    // answer within `timeout` seconds.
    static constexpr double kListTimeout = 60;
    [[nodiscard]] QCoro::Task<std::optional<QList<ContainerListEntry>>>
    listWorkersIfAvailable(ContainerLabels selection, double timeout = kListTimeout) const;
    // Deletes, one at a time, the listed stopped containers not in `keep`; returns the names
    // whose delete exited 0, in list order.
    [[nodiscard]] QCoro::Task<QStringList> reclaimStoppedWorkers(ContainerLabels selection, QSet<QString> keep) const;
    // running: healthy; stopped or absent: offline; otherwise unknown.
    [[nodiscard]] QCoro::Task<RuntimeHealth> workerHealth(QString name) const;
};

} // namespace quillmar::sandbox
