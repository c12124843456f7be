#pragma once
// The launch notes that earlier phone messages leave for a worker not started yet: the files
// sent with it, the session it is to join and the launch intent it is to start with. Each map
// is keyed by the worker name's key (`Worker::nameSlug`), never by the name itself, which is
// peer text. Main thread only; every map announces its changes, an in-place edit once around
// the edit.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/SpawnAttachment.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

// The session a worker started from the phone is to be filed into.
struct PendingSessionHint {
    std::optional<WorkSessionID> sessionID;
    std::optional<QString> name;

    QUILLMAR_RECORD_FIELDS(PendingSessionHint, sessionID, name)
};

class LaunchService final : public QObject {
    Q_OBJECT
public:
    using AttachmentsByName = QHash<QString, QList<SpawnAttachment>>;
    using SessionHintsByName = QHash<QString, PendingSessionHint>;
    using LaunchHintsByName = QHash<QString, LaunchIntent>;

    explicit LaunchService(QObject* parent = nullptr);

    [[nodiscard]] QStringList unboundPorts() const { return {}; }

    [[nodiscard]] const AttachmentsByName& pendingAttachmentsByName() const { return m_attachments.get(); }
    template <typename Edit>
    void editPendingAttachmentsByName(Edit&& edit) { m_attachments.edit(std::forward<Edit>(edit)); }

    [[nodiscard]] const SessionHintsByName& pendingSessionHintByName() const { return m_sessionHints.get(); }
    template <typename Edit>
    void editPendingSessionHintByName(Edit&& edit) { m_sessionHints.edit(std::forward<Edit>(edit)); }

    [[nodiscard]] const LaunchHintsByName& pendingLaunchHintByName() const { return m_launchHints.get(); }
    template <typename Edit>
    void editPendingLaunchHintByName(Edit&& edit) { m_launchHints.edit(std::forward<Edit>(edit)); }

    // Removes and answers the launch hint recorded under the name's key; none when there is
    // none (and then nothing is announced).
    std::optional<LaunchIntent> takeLaunchHint(const QString& name);

Q_SIGNALS:
    void pendingAttachmentsByNameChanged();
    void pendingSessionHintByNameChanged();
    void pendingLaunchHintByNameChanged();

private:
    Tracked<AttachmentsByName> m_attachments{[this] { Q_EMIT pendingAttachmentsByNameChanged(); }};
    Tracked<SessionHintsByName> m_sessionHints{[this] { Q_EMIT pendingSessionHintByNameChanged(); }};
    Tracked<LaunchHintsByName> m_launchHints{[this] { Q_EMIT pendingLaunchHintByNameChanged(); }};
};

} // namespace quillmar::runtime
