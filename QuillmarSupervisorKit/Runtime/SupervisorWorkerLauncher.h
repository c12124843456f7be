#pragma once
// Starts and removes worker containers on the supervisor's own box through the engine's
// command-line client ("docker" on the supervisor's PATH) pointed at the engine socket. Never
// pulls: a worker starts only from an image already on the box.
//
// The worker's relay identity holds its private keys, so it never reaches a command line: it
// travels in an env file created exclusively, owner-only, in an owner-only spawn folder, and
// deleted as soon as the engine has answered, whatever it answered. Everything a request
// carries is checked before that file is written: the image and the mounts as the catalog
// checks take them (nothing option-like, no white space), every value for a line break an
// env-file line cannot hold, every extra name for one the engine would read as another
// variable, and the worker's own three variables are never taken from the extras.
//
// Every worker runs held by the settings' network (`SupervisorWorkerNetwork`): in a network
// namespace whose rules let it reach the supervisor's egress proxy alone, set before it runs;
// without a network, or when its rules cannot be set, nothing is started. The engine does not
// start a worker again by itself (its namespace would come back without its rules).
//
// A value keeping only its settings; each operation runs child processes and waits for them.
// Two launches for one worker name share one env file path: the second is refused while the
// first's file is there.

#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Foundation/Error.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::supervisor {

class SupervisorWorkerNetwork;

class SupervisorWorkerLauncher {
public:
    // Why a worker did not start; `description` is the sentence the runtime logs.
    class LaunchError : public Error {
    public:
        enum class Kind { imageMissing, refused, noDockerSocket, unconfined };
        [[nodiscard]] static LaunchError imageMissing(QString image);
        [[nodiscard]] static LaunchError refused(QString detail);
        [[nodiscard]] static LaunchError noDockerSocket();
        // `why` says what of the worker's network could not be set.
        [[nodiscard]] static LaunchError unconfined(QString why);

        [[nodiscard]] Kind kind() const noexcept { return m_kind; }
        // The image of `imageMissing`, the detail of `refused`, the reason of `unconfined`;
        // empty for `noDockerSocket`.
        [[nodiscard]] const QString& payload() const noexcept { return m_payload; }
        [[nodiscard]] QString description() const { return message(); }

        friend bool operator==(const LaunchError& a, const LaunchError& b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
        }

    private:
        LaunchError(Kind kind, QString payload, QString sentence);
        Kind m_kind;
        QString m_payload;
    };

    struct Settings {
        // The engine's socket; its presence is what allows starting workers here. The client
        // is pointed at it through DOCKER_HOST.
        QString socketPath = QStringLiteral("/var/run/docker.sock");
        // Where the env files live while the engine reads them.
        QString spawnFolder = QStringLiteral("/workspace/spawn");
        QString envProgram = QStringLiteral("/usr/bin/env");
        // Seconds the client may take for one command.
        double timeout = 300;
        // What holds each worker's network; none refuses every start.
        std::shared_ptr<SupervisorWorkerNetwork> network;
    };

    struct Request {
        // The worker's name, also the name it registers with.
        QString name;
        QString image;
        QUrl relayURL;
        // The worker's relay identity blob.
        QString identity;
        // Extra variables; the worker's own three names among them are skipped.
        QMap<QString, QString> environment;
        // "host:container" pairs; the read-only ones get ":ro" on the command line.
        QStringList mounts;
        QStringList readOnlyMounts;
    };

    struct DockerResult {
        qint32 status = 0;
        // Standard output, then standard error.
        QString output;

        friend bool operator==(const DockerResult&, const DockerResult&) = default;
    };

    static constexpr QStringView kRelayURLVariable = u"QUILLMAR_RELAY_URL";
    static constexpr QStringView kRelayIdentityVariable = u"QUILLMAR_RELAY_IDENTITY";
    static constexpr QStringView kWorkerNameVariable = u"QUILLMAR_WORKER_NAME";

    // The default settings and real child processes.
    SupervisorWorkerLauncher();
    explicit SupervisorWorkerLauncher(Settings settings,
                                      process::CommandRunner runner = process::CommandRunner::live());

    [[nodiscard]] const Settings& settings() const { return m_settings; }
    // Whether anything exists at the socket path.
    [[nodiscard]] bool hasDockerSocket() const;

    // Lower-cased, every character that is neither a letter nor a number "-", at most 60
    // characters: the container's name and its env file's.
    [[nodiscard]] static QString containerName(const QString& workerName);
    // The spawn folder's env file for a worker.
    [[nodiscard]] QString envFilePath(const QString& workerName) const;

    // Why a request cannot be launched as it stands (its image, a mount, a variable's name or
    // value), as the detail of `refused`; none when it can.
    [[nodiscard]] static std::optional<LaunchError> requestRefusal(const Request& request);
    // The env file: the relay URL, the identity and the worker name, then the extras by name,
    // each "NAME=value" and a line feed. Only meaningful for a request without a refusal.
    [[nodiscard]] static QByteArray envFileText(const Request& request);
    // The env file's text with the network's variables, which win over the request's.
    [[nodiscard]] static QByteArray envFileText(const Request& request, const QMap<QString, QString>& network);
    // "docker run -d" with the name, no restart policy, the privileges, the network's flags, the
    // env file and the mounts, the image last.
    [[nodiscard]] static QStringList runArguments(const Request& request, const QString& envFile,
                                                  const QStringList& network = {});

    // Checks the socket and the request, makes sure the image is on the box, writes the env
    // file, runs the container and deletes the file. Throws `LaunchError`; a client that cannot
    // be started is `refused` with the start error's sentence.
    [[nodiscard]] QCoro::Task<> launch(Request request) const;
    // "docker rm -f" of the worker's container; nothing without the socket. Never fails.
    [[nodiscard]] QCoro::Task<> remove(QString workerName) const;
    // Runs the client; `arguments` begin with "docker", `input` is its standard input. Throws
    // `refused` when it cannot start.
    [[nodiscard]] QCoro::Task<DockerResult> runDocker(QStringList arguments, QByteArray input = {}) const;

private:
    [[nodiscard]] static QCoro::Task<> launchWith(SupervisorWorkerLauncher self, Request request);
    [[nodiscard]] static QCoro::Task<DockerResult> runDockerWith(SupervisorWorkerLauncher self, QStringList arguments,
                                                                 QByteArray input = {});

    Settings m_settings;
    process::CommandRunner m_runner;
};

} // namespace quillmar::supervisor
