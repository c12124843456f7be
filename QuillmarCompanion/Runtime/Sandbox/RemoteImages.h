#pragma once
// The runtime's side of the worker images on runtime hosts: the build plan of a worker image
// (which images a host builds, from which Dockerfiles and folders of the build context, and
// when its copy counts as current), the report of each phase of a host's image work (status
// line, the caller's progress, the worker's boot progress on the phones), the respawn recipe
// of a session and the readiness of its worker's image on a host, which a case move shows
// before anything moves. The host work itself is the provisioner's. Main thread only.
//
// A host label is host text: it reaches the status line and the phones without control
// characters and cut to `kMaxHostLabelLength` characters.

#include "QuillmarCompanion/Runtime/Support/LateBound.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/RemoteImages.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::runtime {

class IBroadcaster;
class ICatalogRecipes;
class IRemoteImageProvisioning;
class SandboxService;
class StatusService;

class RemoteWorkerImages final {
public:
    struct Deps {
        // The build context's pack Dockerfiles and where the build context is.
        LateBound<SandboxService> sandbox{QStringLiteral("RemoteWorkerImages.sandbox")};
        // The status line, the boot progress by worker name and the runtime status.
        LateBound<StatusService> status{QStringLiteral("RemoteWorkerImages.status")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("RemoteWorkerImages.broadcaster")};
        // The session manager of the moment; none (or no function): there is none.
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        // The catalog mirror's recipes; none: no catalog recipe is found.
        std::shared_ptr<ICatalogRecipes> catalog;
        // The hosts' provisioners; none: every readiness is `unknown`.
        std::shared_ptr<IRemoteImageProvisioning> provisioning;
        // What `updatedAt` of a boot progress is read from.
        const Clock* clock = nullptr;
        // Runs the content hash of the build context.
        process::CommandRunner runner = process::CommandRunner::live();
    };

    static constexpr QStringView kBaseImage = u"quillmar/agent:claude";
    static constexpr QStringView kImageFamilyPrefix = u"quillmar/agent:";
    static constexpr QStringView kBaseDockerfile = u"containers/agent-shim/Dockerfile";
    static constexpr qsizetype kMaxHostLabelLength = 80;
    // "sdk/typescript", "containers/agent-shim".
    [[nodiscard]] static const QStringList& baseIncludes();

    explicit RemoteWorkerImages(Deps deps);
    ~RemoteWorkerImages();

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The images to build for `image` from the build context `context`: the base image alone,
    // the base then the pack, `unbuildable` for a family image without a pack Dockerfile, or
    // `external`. Never fails.
    [[nodiscard]] QCoro::Task<RemoteImageBuildPlan> remoteImageBuildPlan(QString image, QString context) const;
    // The phase's sentence on the status line and given to `progress`; with a worker name the
    // worker's boot progress replaced and the runtime status sent to the phones, awaited.
    [[nodiscard]] QCoro::Task<void> reportRemoteImagePhase(RemoteImagePhase phase, QString image, QString hostLabel,
                                                           std::function<void(const QString&)> progress,
                                                           std::optional<QString> workerName);
    // The image made ready on the host for a remote start (RemoteImageStep.cpp): nothing
    // when it is ready or is none this app builds, else the sentence saying why the worker
    // can't start. Each phase is reported as `reportRemoteImagePhase` does. Never throws.
    [[nodiscard]] QCoro::Task<std::optional<QString>> ensureRemoteWorkerImage(
        QString image, RemoteHost host, QString hostLabel, QString workerName,
        std::function<void(const QString&)> progress);
    // What a respawn of the session would start: the catalog recipe it came from, else an
    // ad-hoc recipe from its record when that names an image; none without either.
    [[nodiscard]] QCoro::Task<std::optional<WorkerRecipe>> sessionResume(WorkSessionID session) const;
    // Where `host` stands with the image the session's worker runs: the provisioner's answer
    // for the last request of its plan; `unknown` for any missing input. Never throws.
    [[nodiscard]] QCoro::Task<RemoteImageReadiness> moveImageReadiness(WorkSessionID session, RemoteHost host) const;

    // The label without control characters, cut to `kMaxHostLabelLength` characters (never
    // inside a character).
    [[nodiscard]] static QString cleanHostLabel(const QString& label);

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
