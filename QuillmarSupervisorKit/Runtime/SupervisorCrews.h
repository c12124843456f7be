#pragma once
// Crews on the supervisor's box: the supervisor as the squad runner's dispatch (the crew's
// approval asked of the phone in the name of the case's lead, members started on this box,
// report lines logged) and the start of a crew for a case held here, sized to what the box
// can carry and with members on their own trees when git runs here.
//
// The runner holds the dispatch by reference while it runs: the runtime keeps this object for
// as long as any crew it started runs.

#include "QuillmarSupervisorKit/Runtime/SupervisorHostProbe.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspaces.h"

#include "QuillmarCore/Tasks/SquadCapacity.h"
#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Tasks/SquadDispatch.h"
#include "QuillmarCore/Tasks/SquadRunner.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Sessions/WorkSession.h"
#include "models/Workers/Worker.h"

#include <qcorotask.h>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::supervisor {

class SupervisorCrews final : public tasks::SquadDispatch {
public:
    struct Ports {
        std::function<void(const QString& line)> log;
        // The workers held now, in the order the runtime keeps them.
        std::function<QList<Worker>()> workers;
        // The approval asked of the phone and waited for (the runtime's approval wait, for
        // the request's lifetime).
        std::function<QCoro::Task<tasks::SquadApproval>(ApprovalRequest request, WorkSessionID session)> askPhone;
        // A crew member started on this box (the box workers' `startSquadMember`).
        std::function<QCoro::Task<bool>(tasks::SquadDelegation::Assignment assignment, QString prompt,
                                        WorkSessionID session)>
            startMember;
        // The case as the session manager holds it.
        std::function<std::optional<WorkSession>(const WorkSessionID& session)> session;
    };

    // How long the crew's approval waits for the phone.
    static constexpr double kApprovalSeconds = 600;
    static constexpr QStringView kConcurrencyKey = u"squadConcurrency";

    // What a crew start measured and chose.
    struct Sizing {
        tasks::SquadCapacity::HostResources host;
        tasks::SquadCapacity::MemberCost cost = tasks::SquadCapacity::MemberCost::standard();
        std::optional<int> userLimit;
        tasks::SquadCapacity::Bound bound;
        tasks::MemberWorkspaceMode mode = tasks::MemberWorkspaceMode::sharedReadOnly;
    };

    SupervisorCrews(SupervisorWorkspaces workspaces, const Clock& clock, Ports ports,
                    QString meminfoPath = SupervisorHostProbe::kMeminfoPath.toString());

    // The case's own limit: "squadConcurrency" of its metadata, else of its variables, read as
    // a base-10 number of at least 1; none otherwise.
    [[nodiscard]] static std::optional<int> caseConcurrency(const WorkSession& session);
    // The disk of one member from the case's work tree, 2 GiB of memory, half a core.
    [[nodiscard]] static tasks::SquadCapacity::MemberCost memberCost(std::optional<qint64> workTreeBytes);

    // The demand, the box's resources and the member cost, the bound over the squad's and the
    // case's limits, and the workspace mode, with the mode's lines.
    [[nodiscard]] QCoro::Task<Sizing> size(int demand, std::optional<int> squadLimit, WorkSessionID session) const;
    // Sizes the crew and runs it with this object as the dispatch.
    [[nodiscard]] QCoro::Task<tasks::SquadRunner::Outcome> startCrew(tasks::SquadDelegation::Verdict verdict, Squad squad,
                                                                     QString goal, WorkSessionID session,
                                                                     int authorDepth = 1);

    [[nodiscard]] QCoro::Task<tasks::SquadApproval> requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                                         WorkSessionID sessionID) override;
    [[nodiscard]] QCoro::Task<bool> spawnMember(tasks::SquadMemberLaunch launch) override;
    [[nodiscard]] QCoro::Task<void> log(QString message) override;

private:
    void logLine(const QString& line) const;

    SupervisorWorkspaces m_workspaces;
    const Clock& m_clock;
    Ports m_ports;
    QString m_meminfoPath;
};

} // namespace quillmar::supervisor
