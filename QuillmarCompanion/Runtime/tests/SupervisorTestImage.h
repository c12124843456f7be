#pragma once
// A stand-in for the supervisor image: a busybox root imported under the supervisor image's
// name whose entry runs a test's script under sh, with a made-up supervisor's armoured pairing
// blob in /blob for the script to print. Nothing is pulled.

#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include <QProcess>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillmar::tests {

// The pairing blob a supervisor with fresh ids and tokens would print.
inline QString testSupervisorBlob()
{
    SupervisorIdentity identity;
    identity.machineID = QUuid::createUuid();
    identity.machineName = QStringLiteral("Supervisor");
    identity.deviceID = DeviceID::random();
    identity.relayToken = QStringLiteral("relay");
    identity.pairingToken = crypto::SecureRandom::token(32);
    return networking::SupervisorPairing::blob(
        networking::SupervisorPairing::payload(identity, crypto::SecureRandom::token(32)));
}

// An entry script: `lines` log lines, then the blob after `delaySeconds`, then a wait for TERM.
inline QByteArray supervisorAnnouncing(int lines, int delaySeconds)
{
    QByteArray script;
    for (int line = 1; line <= lines; ++line)
        script += "echo supervisor line " + QByteArray::number(line) + '\n';
    script += "sleep " + QByteArray::number(delaySeconds) + "\ncat /blob\n";
    return script + "trap 'exit 0' TERM\nwhile true; do sleep 1; done\n";
}

// Imports the stand-in as `image` with the Podman at `podman` (its store the caller's), built
// under `work`, labelled as built from the build context of version `contextVersion` when one
// is given (a program that finds that context then runs it as it is); Podman's complaint when
// that fails, else nothing.
inline std::optional<QString> importTestSupervisor(const QString& podman, const QString& work, const QByteArray& script,
                                                   const QString& blob,
                                                   const QString& image = QStringLiteral("localhost/quillmar/supervisor"),
                                                   const std::optional<QString>& contextVersion = std::nullopt)
{
    const QString root = work + QStringLiteral("/supervisor-root");
    sandboxtest::buildRootFileSystem(
        root, {.applets = {QStringLiteral("sh"), QStringLiteral("sleep"), QStringLiteral("echo"), QStringLiteral("cat"),
                           QStringLiteral("env"), QStringLiteral("test")},
               .programs = {},
               .folders = {},
               .files = {{QStringLiteral("/entry"), script}, {QStringLiteral("/blob"), blob.toUtf8()}}});
    const QString tarball = work + QStringLiteral("/supervisor.tar");
    sandboxtest::packRootFileSystem(root, tarball);
    QProcess imported;
    QStringList arguments{QStringLiteral("import"), QStringLiteral("--change"), QStringLiteral(R"(CMD ["/bin/sh","/entry"])")};
    if (contextVersion)
        arguments << QStringLiteral("--change") << u"LABEL io.quillmar.supervisor-context=" + *contextVersion;
    imported.start(podman, arguments + QStringList{tarball, image});
    if (!imported.waitForFinished(120000)) {
        imported.kill();
        imported.waitForFinished(5000);
        return QStringLiteral("podman import timed out");
    }
    if (imported.exitStatus() != QProcess::NormalExit || imported.exitCode() != 0)
        return QString::fromUtf8(imported.readAllStandardError());
    return std::nullopt;
}

} // namespace quillmar::tests
