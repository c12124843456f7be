#pragma once
// Which runtime pack a solution runs in, what no pack covers, and whether an agent runtime
// can drive the chosen pack. Pure functions over values; any thread.
//
// A solution's requirements are its `requires` entries without the capture ones. Capability
// strings and ids compare exactly; where ids are ordered, by Unicode scalar value.

#include "models/Coding/Hashing.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Solutions/AgentCapabilityProfile.h"
#include "models/Solutions/Solution.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// The runtime the user chose, or "let the system choose". The case the system calls `auto`
// is `automatic()` here (`auto` is a C++ keyword). No JSON form.
class RuntimeSelection {
public:
    [[nodiscard]] static RuntimeSelection runtime(QString runtime) { return RuntimeSelection(std::move(runtime)); }
    [[nodiscard]] static RuntimeSelection automatic() { return RuntimeSelection(std::nullopt); }

    [[nodiscard]] bool isAutomatic() const { return !m_runtime.has_value(); }
    // The chosen runtime key; none for `automatic`.
    [[nodiscard]] const std::optional<QString>& chosenRuntime() const { return m_runtime; }

    friend bool operator==(const RuntimeSelection&, const RuntimeSelection&) = default;

private:
    explicit RuntimeSelection(std::optional<QString> runtime) : m_runtime(std::move(runtime)) {}

    std::optional<QString> m_runtime;
};

// What resolving a solution against the packs with one agent profile found. No JSON form.
struct SolutionResolution {
    // Absent when no pack meets the requirements.
    std::optional<RuntimePack> pack;
    // The runtime of the profile used.
    QString runtime;
    // Requirements the closest pack lacks; empty whenever a pack was chosen.
    QStringList missingPackCapabilities;
    // Exactly when `missingAgentCapabilities` is empty.
    bool agentCompatible = true;
    // Entries of the chosen pack's `agentRequires` the profile neither has nor shims.
    QStringList missingAgentCapabilities;
    // The profile's whole shimmed list.
    QStringList shimmedCapabilities;

    // A pack was chosen and the agent can drive it.
    [[nodiscard]] bool isReady() const { return pack.has_value() && agentCompatible; }

    QUILLMAR_RECORD_FIELDS(SolutionResolution, pack, runtime, missingPackCapabilities, agentCompatible,
                           missingAgentCapabilities, shimmedCapabilities)
};

class SolutionResolver {
public:
    SolutionResolver() = delete;

    // The pack a solution with no requirements runs in.
    static constexpr QStringView kGeneralPackID = u"quillmar.general";

    // Without requirements, the first pack with id "quillmar.general" (none when there is
    // none). Otherwise the tightest pack whose capabilities contain every requirement: fewest
    // capability entries (duplicates counted), then the id that sorts first; none when no
    // pack covers them all.
    [[nodiscard]] static std::optional<RuntimePack> pickPack(const Solution& solution, const QList<RuntimePack>& packs);

    // Picks the pack; when none fits, reports the requirements the closest pack lacks (most
    // distinct requirements covered, then fewest entries, then first id) and asks nothing of
    // the agent. The agent has the profile's capabilities and shimmed ones.
    [[nodiscard]] static SolutionResolution resolve(const Solution& solution, const QList<RuntimePack>& packs,
                                                    const AgentCapabilityProfile& profile);

    // "claude-code" when its first profile in the list is compatible; otherwise the first
    // profile in list order that is; "claude-code" when none is.
    [[nodiscard]] static QString autoRuntime(const Solution& solution, const QList<RuntimePack>& packs,
                                             const QList<AgentCapabilityProfile>& profiles);
};

} // namespace quillmar
