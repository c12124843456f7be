#pragma once
// The progress of booting one worker on a remote runtime host, kept per worker by the
// runtime and reported to the phone inside this machine's runtime status, with the short
// checklist, headline and workspace sentence the phone shows for it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Sessions/Commands/ExecutionSummary.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

// Ordered by position: `contacting` < `ready`.
QUILLMAR_ENUM(RemoteBootStage, preparingSupervisor, contacting, checkingImage, shippingContext, buildingImage, starting,
              started, ready)

// True for the one-time stages: preparing the supervisor and inspecting, shipping and
// building the worker image.
[[nodiscard]] bool isSetupStage(RemoteBootStage stage);

// One row of the boot checklist. Not coded to JSON.
struct RemoteBootStep {
    enum class State { waiting, active, done };

    QString id; // "setup", "container", "workspace", "credentials" or "ready"
    QString title;
    std::optional<QString> detail;
    State state = State::waiting;

    QUILLMAR_RECORD_FIELDS(RemoteBootStep, id, title, detail, state)
};

struct RemoteBootProgress {
    // A boot not updated for this long no longer counts as active.
    static constexpr double activeWindow = 900;

    QString workerName;
    QString hostLabel;
    RemoteBootStage stage = RemoteBootStage::contacting;
    bool isFirstBoot = false;
    WorkspaceSource workspaceSource = WorkspaceSource::containerLayer;
    std::optional<QString> detail;
    Date updatedAt = Date::distantPast();

    [[nodiscard]] const QString& id() const { return workerName; }

    // Not at `ready`, and updated less than `window` seconds before `now`.
    [[nodiscard]] bool isActive(Date now, double window) const;
    // Recorded under the worker's name, its slug, or a name that begins with the slug.
    [[nodiscard]] bool matchesWorker(const QString& name) const;
    [[nodiscard]] QList<RemoteBootStep> steps() const;
    [[nodiscard]] QString headline() const;
    [[nodiscard]] QString workspaceSourceText() const;

    void encode(JsonObjectWriter& out) const;
    // Lenient: only "workerName" is required; an unknown stage or source falls back.
    static RemoteBootProgress decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RemoteBootProgress, workerName, hostLabel, stage, isFirstBoot, workspaceSource, detail,
                           updatedAt)
};

} // namespace quillmar
