#pragma once
// A docker client for the launcher's tests: each call recorded with the env file it was handed
// (read while the call runs, with its mode and its folder's), answered by the test's script.

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Process/CommandRunnerError.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::tests {

struct DockerCall {
    QString executable;
    QStringList arguments;
    process::CommandOptions options;
    QByteArray envFile;
    int envFileMode = -1;
    int spawnFolderMode = -1;
};

// A worker network that holds every worker with fixed flags and the variables of
// `environment`, or refuses with `refusal`; each hold and release recorded by the worker's name.
struct RecordingNetwork final : supervisor::SupervisorWorkerNetwork {
    QStringList held;
    QStringList released;
    std::optional<QString> refusal;
    QMap<QString, QString> environment;

    QCoro::Task<Held> hold(supervisor::SupervisorWorkerLauncher, supervisor::SupervisorWorkerLauncher::Request request) override
    {
        held.append(request.name);
        if (refusal)
            throw supervisor::SupervisorWorkerLauncher::LaunchError::unconfined(*refusal);
        co_return Held{{QStringLiteral("--network"), QStringLiteral("container:held")}, environment};
    }
    QCoro::Task<> release(supervisor::SupervisorWorkerLauncher, QString workerName) override
    {
        released.append(workerName);
        co_return;
    }
};

struct RecordingDocker {
    QList<DockerCall> calls;
    // The answer to the words of one call; by default success with no output.
    std::function<process::CommandResult(const QStringList& arguments)> answer = [](const QStringList&) {
        return process::CommandResult{};
    };
    // "docker run" cannot be started.
    bool failToStartRun = false;

    [[nodiscard]] static int modeOf(const QString& path)
    {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return int(status.st_mode & 07777);
    }

    // A launcher's settings in `folder`: its engine socket a plain file there (made now), its
    // spawn folder "spawn" below it (not made), its network `network`.
    [[nodiscard]] static supervisor::SupervisorWorkerLauncher::Settings
    settingsIn(const QString& folder, std::shared_ptr<RecordingNetwork> network = std::make_shared<RecordingNetwork>())
    {
        supervisor::SupervisorWorkerLauncher::Settings settings;
        settings.network = std::move(network);
        settings.socketPath = folder + QStringLiteral("/docker.sock");
        QFile socket(settings.socketPath);
        if (socket.open(QIODevice::WriteOnly))
            socket.close();
        settings.spawnFolder = folder + QStringLiteral("/spawn");
        return settings;
    }

    // The runner of `docker`, whose env files live in `spawnFolder`.
    [[nodiscard]] static process::CommandRunner runner(std::shared_ptr<RecordingDocker> docker, QString spawnFolder)
    {
        return process::CommandRunner(
            [docker, spawnFolder](QString executable, QStringList arguments, double, process::CommandOptions options,
                                  async::CancellationToken) -> QCoro::Task<process::CommandResult> {
                DockerCall call{executable, arguments, options, {}, -1, -1};
                const qsizetype envFlag = arguments.indexOf(QStringLiteral("--env-file"));
                if (envFlag >= 0) {
                    QFile file(arguments.at(envFlag + 1));
                    if (file.open(QIODevice::ReadOnly))
                        call.envFile = file.readAll();
                    call.envFileMode = modeOf(arguments.at(envFlag + 1));
                    call.spawnFolderMode = modeOf(spawnFolder);
                }
                docker->calls.append(call);
                if (docker->failToStartRun && arguments.value(1) == u"run")
                    throw process::CommandRunnerError::spawnFailed();
                co_return docker->answer(arguments);
            });
    }
};

} // namespace quillmar::tests
