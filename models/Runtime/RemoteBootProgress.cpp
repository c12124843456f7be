/*
 * Turns the last reported stage of a remote boot into what the user sees: a headline, a checklist
 * and a line about the workspace. The checklist is recomputed from the stage on each call, so no
 * per-step state is stored. Separate tests decide whether a boot belongs to a worker and whether
 * it is still current, and the JSON methods fill gaps with fallbacks, except for the required
 * worker name.
 */
#include "models/Runtime/RemoteBootProgress.h"

#include "models/Workers/Worker.h"

namespace quillmar {

bool isSetupStage(RemoteBootStage stage)
{
    // There is no default case, so a compiler that checks enum switches can point out a stage
    // added later that has not been sorted into either group.
    switch (stage) {
    case RemoteBootStage::preparingSupervisor:
    case RemoteBootStage::checkingImage:
    case RemoteBootStage::shippingContext:
    case RemoteBootStage::buildingImage:
        return true;
    case RemoteBootStage::contacting:
    case RemoteBootStage::starting:
    case RemoteBootStage::started:
    case RemoteBootStage::ready:
        break;
    }
    return false;
}

bool RemoteBootProgress::isActive(Date now, double window) const
{
    if (stage == RemoteBootStage::ready)
        return false;
    // The window is in seconds and the elapsed time in milliseconds. The limit itself is excluded:
    // with a window of 60, a boot updated 59,999 ms ago is active and one updated 60,000 ms ago is
    // not.
    return now.elapsedMillisecondsSince(updatedAt) < window * 1000.0;
}

bool RemoteBootProgress::matchesWorker(const QString& name) const
{
    const QString slug = Worker::nameSlug(name);
    // The recorded name may be the worker's name as typed, its slug, or the slug followed by a
    // suffix.
    return workerName == name || workerName == slug || workerName.startsWith(slug);
}

QList<RemoteBootStep> RemoteBootProgress::steps() const
{
    using State = RemoteBootStep::State;
    const bool setup = isSetupStage(stage);
    // Compares enumerator order, so stages that come before the container exists must be declared
    // ahead of `started`.
    const bool containerUp = stage >= RemoteBootStage::started;

    QList<RemoteBootStep> rows;
    // The setup row also appears when the first-boot flag is false but the stage shows setup under
    // way. Its detail text is shown only while the row is active.
    if (isFirstBoot || setup) {
        rows.append(RemoteBootStep{
            QStringLiteral("setup"),
            stage == RemoteBootStage::preparingSupervisor ? QStringLiteral("Preparing supervisor — one-time")
                                                          : QStringLiteral("First-time setup — one-time"),
            setup ? detail : std::nullopt,
            setup ? State::active : State::done,
        });
    }
    // Reaching `started` completes the container, workspace and credentials rows together. During
    // `starting` only the container row is active; at `started` those three are done and the last
    // row is active; at `ready` all are done.
    rows.append(RemoteBootStep{QStringLiteral("container"), QStringLiteral("Container created"), std::nullopt,
                               containerUp                            ? State::done
                               : stage == RemoteBootStage::starting ? State::active
                                                                      : State::waiting});
    rows.append(RemoteBootStep{QStringLiteral("workspace"), QStringLiteral("Workspace prepared"),
                               containerUp ? std::optional<QString>(workspaceSourceText()) : std::nullopt,
                               containerUp ? State::done : State::waiting});
    rows.append(RemoteBootStep{QStringLiteral("credentials"), QStringLiteral("Credentials injected"), std::nullopt,
                               containerUp ? State::done : State::waiting});
    rows.append(RemoteBootStep{QStringLiteral("ready"), QStringLiteral("Ready"), std::nullopt,
                               stage == RemoteBootStage::ready     ? State::done
                               : stage == RemoteBootStage::started ? State::active
                                                                   : State::waiting});
    return rows;
}

QString RemoteBootProgress::headline() const
{
    // An empty label, which is also the decode fallback, reads "Preparing the remote runtime".
    return QString(u"Preparing " + (hostLabel.isEmpty() ? QStringLiteral("the remote") : hostLabel) + u" runtime");
}

QString RemoteBootProgress::workspaceSourceText() const
{
    switch (workspaceSource) {
    case WorkspaceSource::sessionWorkspace:
        return QStringLiteral("This case's durable workspace on your computer.");
    case WorkspaceSource::remoteMounted:
        return QStringLiteral("This case's work tree, already on this machine.");
    case WorkspaceSource::nativeFolder:
        return QStringLiteral("A folder on your computer.");
    case WorkspaceSource::containerLayer:
        return QStringLiteral("Fresh workspace — repository will be cloned when needed.");
    case WorkspaceSource::none:
        break;
    }
    return QStringLiteral("No workspace — this run is files in and files out.");
}

void RemoteBootProgress::encode(JsonObjectWriter& out) const
{
    out.write(u"workerName", workerName);
    out.write(u"hostLabel", hostLabel);
    out.write(u"stage", stage);
    // Written only when true; decode reads a missing key as false, so the value survives the round
    // trip.
    if (isFirstBoot)
        out.write(u"isFirstBoot", isFirstBoot);
    out.write(u"workspaceSource", workspaceSource);
    out.write(u"detail", detail);
    out.write(u"updatedAt", updatedAt);
}

RemoteBootProgress RemoteBootProgress::decode(const JsonObjectReader& in)
{
    RemoteBootProgress progress;
    progress.workerName = in.required<QString>(u"workerName");
    progress.hostLabel = in.defaulted<QString>(u"hostLabel", {});
    // An unrecognised stage falls back to contacting, which is not a setup stage and claims no
    // progress on the container.
    progress.stage = in.enumeration<RemoteBootStage>(u"stage", RemoteBootStage::contacting);
    progress.isFirstBoot = in.defaulted<bool>(u"isFirstBoot", false);
    progress.workspaceSource = in.enumeration<WorkspaceSource>(u"workspaceSource", WorkspaceSource::containerLayer);
    progress.detail = in.optional<QString>(u"detail");
    // A boot recorded without a time is never taken for a current one.
    progress.updatedAt = in.defaulted<Date>(u"updatedAt", Date::distantPast());
    return progress;
}



} // namespace quillmar
