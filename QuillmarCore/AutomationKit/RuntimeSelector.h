#pragma once
// Where an automation run goes: the runtime chosen from the automation's preference, the
// recipe's runtime name and the availability, with a note when the preference could not be
// honoured or nothing fits.
//
// Pure values and functions; any thread may use them.

#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar {
struct WorkerRecipe;
}

namespace quillmar::automationkit {

class SelectedRuntime {
public:
    enum class Kind { container, dockerContainer, mac, cloud, existingWorker };

    [[nodiscard]] static SelectedRuntime container() { return SelectedRuntime(Kind::container); }
    [[nodiscard]] static SelectedRuntime dockerContainer() { return SelectedRuntime(Kind::dockerContainer); }
    // A native worker on this computer; the case keeps its wire name.
    [[nodiscard]] static SelectedRuntime mac() { return SelectedRuntime(Kind::mac); }
    // An empty server id is present, not absent.
    [[nodiscard]] static SelectedRuntime cloud(std::optional<QString> serverID)
    {
        SelectedRuntime runtime(Kind::cloud);
        runtime.m_serverID = std::move(serverID);
        return runtime;
    }
    [[nodiscard]] static SelectedRuntime existingWorker(WorkerID worker)
    {
        SelectedRuntime runtime(Kind::existingWorker);
        runtime.m_worker = worker;
        return runtime;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Only `cloud` ever has one.
    [[nodiscard]] const std::optional<QString>& serverID() const { return m_serverID; }
    // Only `existingWorker` ever has one.
    [[nodiscard]] const std::optional<WorkerID>& worker() const { return m_worker; }

    // "container", "docker", "mac", "cloud" or "cloud:<id>", "worker" (the id is left out).
    [[nodiscard]] QString label() const;

    QUILLMAR_RECORD_FIELDS(SelectedRuntime, m_kind, m_serverID, m_worker)

private:
    explicit SelectedRuntime(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<QString> m_serverID;
    std::optional<WorkerID> m_worker;
};

namespace RuntimeSelector {

// The choices a fallback can leave out.
enum class Choice { existingWorker, container, dockerContainer, mac, cloud };

struct Selection {
    std::optional<SelectedRuntime> runtime;
    std::optional<QString> note;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// The preferred runtime when it is usable, with no note; else a fallback with the override
// text as note, or no runtime with the override text and the reasons nothing fits. Only the
// recipe's `runtime` name is read.
[[nodiscard]] Selection select(const RuntimePreference& preference, const WorkerRecipe& recipe,
                               const RuntimeAvailability& availability);
// The automatic order (existing worker, container, this computer, cloud) without `skip`; never
// Docker.
[[nodiscard]] std::optional<SelectedRuntime> fallback(const WorkerRecipe& recipe, const RuntimeAvailability& availability,
                                                      Choice skip);
// The four reasons, always the same whichever check failed, joined with ", ".
[[nodiscard]] QString unavailableReasons(const WorkerRecipe& recipe);

} // namespace RuntimeSelector

} // namespace quillmar::automationkit
