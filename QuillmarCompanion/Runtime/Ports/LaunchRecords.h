#pragma once
// The plain records the launch ports speak in: the environment of an agent process, which
// built-in agent options have keys to run on, and the session a worker started from the phone
// is to be filed into. How an environment is composed, how readiness is judged and how a
// control file is read live with the launch support (Support/AgentEnvironment.h,
// Support/AgentDiscovery.h, Support/LaunchHints.h). Pure; any thread.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

using AgentEnvironment = QMap<QString, QString>;

struct BackendReadiness {
    QStringList ready;
    QStringList notReady;
    friend bool operator==(const BackendReadiness&, const BackendReadiness&) = default;
};

// The session a worker started from the phone is to be filed into.
struct PendingSessionHint {
    std::optional<WorkSessionID> sessionID;
    std::optional<QString> name;

    QUILLMAR_RECORD_FIELDS(PendingSessionHint, sessionID, name)
};

} // namespace quillmar::runtime
