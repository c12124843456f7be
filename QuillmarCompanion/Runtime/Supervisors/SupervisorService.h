#pragma once
// The supervisors as the runtime keeps them: when each paired device (phone or supervisor on
// another machine) last sent this Mac anything. Entries are never removed. Main thread only;
// each stamp announces a change.

#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>

namespace quillmar::runtime {

class SupervisorService final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
    };

    using LastSeen = QHash<QUuid, Date>;

    explicit SupervisorService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] QStringList unboundPorts() const { return {}; }

    [[nodiscard]] const LastSeen& supervisorLastSeen() const { return m_supervisorLastSeen.get(); }
    // The device sent something now: one announced change, even when the time is the same.
    void noteSupervisorSeen(DeviceID device);

Q_SIGNALS:
    void supervisorLastSeenChanged();

private:
    Deps m_deps;
    Tracked<LastSeen> m_supervisorLastSeen{[this] { Q_EMIT supervisorLastSeenChanged(); }};
};

} // namespace quillmar::runtime
