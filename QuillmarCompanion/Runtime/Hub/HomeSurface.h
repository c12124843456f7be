#pragma once
// What the home surface of the main window reads and asks for: the approvals waiting on the
// user, the workers, the cases, the status line, the base folder of workers on this computer
// and the live field sessions, each announced when it changes; a decision on an approval, a
// start of a worker in a folder, the end of a field session. Every task it hands out is
// unawaited by the home surface and goes to `tasks()`, which logs a failure. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::async {
class LaunchedTasks;
}

namespace quillmar::runtime {

// A worker started natively in a folder, its first task handed over once it runs.
struct LocalWorkerStart {
    QString name;
    QString role;
    AgentProvider provider = AgentProvider::claudeCode;
    QString folder;
    std::optional<QString> backend;
    QMap<QString, QString> environment;
    std::optional<QString> launchText;
    QString task;

    friend bool operator==(const LocalWorkerStart&, const LocalWorkerStart&) = default;
};

class HomeSurface : public QObject {
    Q_OBJECT
public:
    // Told to the phone when a field session is ended from this computer.
    static inline const QString kFieldSessionEndReason = QStringLiteral("ended on the computer");

    using QObject::QObject;
    ~HomeSurface() override;

    // In the runtime's order.
    [[nodiscard]] virtual QList<ApprovalRequest> pendingApprovals() const = 0;
    [[nodiscard]] virtual QList<Worker> workers() const = 0;
    // The one ordered case list.
    [[nodiscard]] virtual QList<SessionGroup> sessionGroups() const = 0;
    [[nodiscard]] virtual std::optional<QString> statusMessage() const = 0;
    [[nodiscard]] virtual QString nativeWorkspaceBase() const = 0;
    // In the capture centre's order; none without a centre that has field sessions.
    [[nodiscard]] virtual QList<LiveFieldSession> liveFieldSessions() const = 0;
    // The phones paired with this computer: a request that needs the phone's confirmation can
    // be approved only with one.
    [[nodiscard]] virtual int pairedDeviceCount() const = 0;

    // A decision taken on this computer, without biometrics.
    [[nodiscard]] virtual QCoro::Task<void> decideApproval(QUuid requestID, bool allow) = 0;
    // Learns of its outcome only through the workers and the status line.
    [[nodiscard]] virtual QCoro::Task<void> launchLocalWorker(LocalWorkerStart request) = 0;
    [[nodiscard]] virtual QCoro::Task<void> endFieldSession(QUuid sessionID) = 0;

    // The owner of the tasks above once they are under way.
    [[nodiscard]] virtual async::LaunchedTasks& tasks() = 0;

Q_SIGNALS:
    void pendingApprovalsChanged();
    void workersChanged();
    void sessionGroupsChanged();
    void statusMessageChanged();
    void nativeWorkspaceBaseChanged();
    void liveFieldSessionsChanged();
    void pairedDeviceCountChanged();
};

} // namespace quillmar::runtime
