#pragma once
// The launch notes a sandboxed spawn files and reads for a worker not registered yet, and the
// supervision lets go of (`LaunchService` owns them): the files sent with it, the session it is
// to join, its launch intent and first request, the workspace lease it holds, its inbox files
// and folders, and the registration notes; with the environment an agent process of this
// computer starts with.
// Each map is keyed by the worker name's key (`Worker::nameSlug`); an edit announces its
// change once around the edit. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"

#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/SpawnAttachment.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime {

class ILaunchNotes {
public:
    using AttachmentsByName = QHash<QString, QList<SpawnAttachment>>;
    using SessionHintsByName = QHash<QString, PendingSessionHint>;
    using LaunchHintsByName = QHash<QString, LaunchIntent>;
    using InboxNamesByName = QHash<QString, QStringList>;
    using IntentsByName = QHash<QString, QString>;
    using HeldWorkspacesByName = QHash<QString, WorkSessionID>;

    virtual ~ILaunchNotes() = default;

    // The host environment, the stored keys and `extra`, composed.
    [[nodiscard]] virtual QCoro::Task<AgentEnvironment> workerLaunchEnvironment(AgentEnvironment extra = {}) = 0;
    // Why the stored keys the last composition read came from no keyring; none when it answered.
    [[nodiscard]] virtual std::optional<QString> keyringTrouble() const { return std::nullopt; }
    // A keyed digest of the stored keys a worker receives, as the keyring holds them now (see
    // `LaunchService::storedKeysPrint`); empty where no keyring is read.
    [[nodiscard]] virtual QCoro::Task<QByteArray> storedKeysPrint() { co_return QByteArray(); }
    // The extras every agent process of `kind` gets (with the user's git identity).
    [[nodiscard]] virtual QCoro::Task<AgentEnvironment> agentSpawnEnvironment(QString kind) = 0;

    [[nodiscard]] virtual RegistrationNotes& registrationNotes() = 0;

    [[nodiscard]] virtual const AttachmentsByName& pendingAttachmentsByName() const = 0;
    virtual void editPendingAttachmentsByName(const std::function<void(AttachmentsByName&)>& edit) = 0;
    [[nodiscard]] virtual const SessionHintsByName& pendingSessionHintByName() const = 0;
    virtual void editPendingSessionHintByName(const std::function<void(SessionHintsByName&)>& edit) = 0;
    [[nodiscard]] virtual const LaunchHintsByName& pendingLaunchHintByName() const = 0;
    virtual void editPendingLaunchHintByName(const std::function<void(LaunchHintsByName&)>& edit) = 0;
    virtual void editPendingInboxNamesByName(const std::function<void(InboxNamesByName&)>& edit) = 0;
    virtual void editPendingIntentByName(const std::function<void(IntentsByName&)>& edit) = 0;
    [[nodiscard]] virtual const HeldWorkspacesByName& heldWorkspaceByName() const = 0;
    virtual void editHeldWorkspaceByName(const std::function<void(HeldWorkspacesByName&)>& edit) = 0;

    // The inbox and outbox folders staged for a worker not attached yet.
    virtual void setPendingInbox(const QString& name, QString folder) = 0;
    virtual void setPendingOutbox(const QString& name, QString folder) = 0;
    // Remove and answer the folder recorded under the name's key; none when there is none.
    virtual std::optional<QString> takePendingInbox(const QString& name) = 0;
    virtual std::optional<QString> takePendingOutbox(const QString& name) = 0;
};

} // namespace quillmar::runtime
