#pragma once
// Makes sure a worker image is present and current on a Linux host reached over ssh, building
// it there when it is not: asks the host whether the image exists and which content version
// it last built, packs the build context this app carries, copies it to the host, runs the
// build there (its steps in a holder box that holds what every box holds), checks the result
// and stamps the version on the host. Also answers,
// without building anything, how ready an image is on a host.
//
// Everything the host keeps lies under "quillmar" in the login's home folder: the archive
// while it is unpacked, the unpacked context (replaced on every upload) and one stamp file per
// image under "image-versions". The local archive is created exclusively (0600) in the private
// temporary folder and removed before the shipping step returns, whatever its outcome.
//
// A value built for each use; the work for one host and image goes through the coordinator
// it is handed (main thread only).

#include "adapters/Remote/RemoteImageEnsureCoordinator.h"
#include "adapters/Remote/RemoteImageError.h"
#include "adapters/Sandbox/HeldImageBuild.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/RemoteImages.h"

#include <qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::remote {

struct RemoteImageProvisioner {
    using PhaseReport = std::function<QCoro::Task<void>(RemoteImagePhase)>;

    // The longest stamp a host's answer may hold; a longer one counts as none.
    static constexpr qsizetype kMaxStampLength = 128;

    RemoteHost host;
    process::CommandRunner runner;
    QString sshPath = QStringLiteral("/usr/bin/ssh");
    QString scpPath = QStringLiteral("/usr/bin/scp");
    QString tarPath = QStringLiteral("/usr/bin/tar");
    double buildTimeout = 3600;
    std::shared_ptr<RemoteImageEnsureCoordinator> coordinator = nullptr;
    // Where the archive is made; empty: the private temporary folder.
    QString temporaryFolder{};
    // What the build's elapsed time is measured on; none: the system clock.
    const Clock* clock = nullptr;

    // The host's image, current by the request's freshness, built there when it is not.
    // Throws the host check's `VPSProviderError`, a `RemoteImageError` or a runner failure;
    // a stale image whose update failed is kept, with the reason as the result's warning.
    // `phase` hears the phases of the work this call starts (not of work it joins).
    [[nodiscard]] QCoro::Task<RemoteImageResult> ensure(RemoteImageBuildRequest request, QString contextRoot,
                                                        PhaseReport phase) const;
    // Never fails: any failure to ask the host is `unknown`.
    [[nodiscard]] QCoro::Task<RemoteImageReadiness> readiness(RemoteImageBuildRequest request) const;

    // "user@host:port|image": what the coordinator de-duplicates by.
    [[nodiscard]] QString coordinatorKey(const QString& image) const;

    // What the probe learnt.
    struct ProbeAnswer {
        bool present = false;
        std::optional<QString> stamp;

        friend bool operator==(const ProbeAnswer&, const ProbeAnswer&) = default;
    };
    [[nodiscard]] static QString probeCommand(const QString& image);
    [[nodiscard]] static ProbeAnswer readProbe(const QString& output);
    [[nodiscard]] static RemoteImageReadiness readinessOf(const ProbeAnswer& answer,
                                                          const RemoteImageFreshness& freshness);
    [[nodiscard]] static QString unpackCommand();
    // The build run on the host: never "docker build", whose RUN steps hold that engine's
    // default capabilities, but the Dockerfile's steps (`sandbox::planHeldBuild`) run in a
    // holder box named `holder`, made from its base image with every capability dropped but the
    // kept ones and no-new-privileges, then committed as the image and removed. A base image
    // missing there is pulled, as "docker build" would.
    [[nodiscard]] static QString buildCommand(const RemoteImageBuildRequest& request,
                                              const sandbox::HeldBuildPlan& plan, const QString& holder);
    // The plan of the request's Dockerfile in `contextRoot`; throws `RemoteImageError`
    // (buildFailed) for one that cannot be held or a COPY source outside the context.
    [[nodiscard]] static sandbox::HeldBuildPlan heldBuildPlan(const RemoteImageBuildRequest& request,
                                                              const QString& contextRoot);
    [[nodiscard]] static QString verifyCommand(const RemoteImageBuildRequest& request);
    [[nodiscard]] static QStringList packArguments(const QString& archive, const QString& contextRoot,
                                                   const QStringList& include);

    // The steps, each a coroutine over a copy of the provisioner.
    [[nodiscard]] static QCoro::Task<process::CommandResult> runRemote(RemoteImageProvisioner self, QString line,
                                                                       double timeout);
    [[nodiscard]] static QCoro::Task<ProbeAnswer> probe(RemoteImageProvisioner self, QString image);
    [[nodiscard]] static QCoro::Task<RemoteImageResult> provision(RemoteImageProvisioner self,
                                                                  RemoteImageBuildRequest request, QString contextRoot,
                                                                  PhaseReport phase);
    [[nodiscard]] static QCoro::Task<void> shipContext(RemoteImageProvisioner self, RemoteImageBuildRequest request,
                                                       QString contextRoot);
    [[nodiscard]] static QCoro::Task<void> buildAndVerify(RemoteImageProvisioner self,
                                                          RemoteImageBuildRequest request, QString contextRoot);
};

} // namespace quillmar::remote
