// The worker image step of a remote start: which images the host builds from the build
// context this app carries, each made ready there in order, with the user kept informed.

#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"

#include "QuillmarCompanion/Runtime/Ports/IRemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

namespace quillmar::runtime {

// Returns nothing when the start may go on, otherwise the sentence to show the user. The cleaned
// label is for text shown here; the phase report gets the raw one and cleans it itself.
QCoro::Task<std::optional<QString>> RemoteWorkerImages::ensureRemoteWorkerImage(
    QString image, RemoteHost host, QString hostLabel, QString workerName, std::function<void(const QString&)> progress)
{
    const QString label = cleanHostLabel(hostLabel);
    const std::optional<QString> context =
        m_deps.sandbox.isBound() ? m_deps.sandbox->agentBuildContext() : std::nullopt;
    if (!context)
        co_return u"This app carries no build context, so the worker image can't be built on " + label
                  + u" \u2014 reinstall the app.";

    const RemoteImageBuildPlan plan = co_await remoteImageBuildPlan(image, *context);
    if (plan.kind == RemoteImageBuildPlan::Kind::unbuildable)
        co_return u"The \u201c" + plan.image + u"\u201d runtime image isn't one this app can build on " + label
                  + u", and Quillmar publishes no image bytes to pull. Run this case on a card whose runtime image ships "
                    u"with the app, or build that image on "
                  + label + u" yourself first.";
    // An external image has nothing to build, so the start goes on. This comes before the
    // provisioning test, so such an image does not need provisioning at all.
    if (plan.kind != RemoteImageBuildPlan::Kind::requests || plan.requests.isEmpty())
        co_return std::nullopt;
    if (!m_deps.provisioning)
        co_return u"Couldn't prepare the worker image on " + label + u": this run has no remote image provisioning";

    const std::shared_ptr<IRemoteImageProvisioning> provisioning = m_deps.provisioning;
    // `progress` is held by reference because `show` is used only inside this coroutine; the phase
    // callback below is handed away and so keeps copies.
    const auto show = [this, &progress](const QString& line) {
        if (m_deps.status.isBound())
            m_deps.status->setStatusMessage(line);
        if (progress)
            progress(line);
    };
    // The plan puts the base image before the pack, and the first failure returns, so a pack is
    // never attempted after its base failed.
    for (const RemoteImageBuildRequest& request : plan.requests) {
        // The lambda is no coroutine itself: it passes its captures by value into the report's
        // task, which can therefore outlive the lambda, though not this object.
        IRemoteImageProvisioning::PhaseReport phases = [this, imageOfRequest = request.image, hostLabel, workerName,
                                                        progress](RemoteImagePhase phase) -> QCoro::Task<void> {
            return reportRemoteImagePhase(phase, imageOfRequest, hostLabel, progress, workerName);
        };
        const RemoteImageEnsureOutcome outcome =
            co_await provisioning->ensure(host, request, *context, std::move(phases));
        // A `failureSentence` is shown as it stands, while `failure` is only a reason and gets the
        // lead-in below.
        if (outcome.failureSentence)
            co_return *outcome.failureSentence;
        if (outcome.failure)
            co_return u"Couldn't prepare the worker image on " + label + u": " + *outcome.failure;
        // A warning does not stop the start, and it hides the "is ready" line for that image.
        if (outcome.warning)
            show(*outcome.warning + u" Running on the image " + label + u" already has.");
        else if (outcome.rebuilt)
            show(request.image + u" is ready on " + label + u'.');
    }
    co_return std::nullopt;
}

} // namespace quillmar::runtime
