#pragma once
// Whether a case may move, judged before anything is stopped or copied: from the request
// (which case and worker, from which host, to which target, who asked) and what the preflight
// observed, either an admitted plan or every precondition that failed, each with its sentence
// for the user. Pure: reads no clock, file, network or store; callable from any thread.

#include "QuillmarCore/Moves/MovePlan.h"
#include "QuillmarCore/Moves/WorkspaceMaterialization.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/RuntimeHostManifest.h"
#include "models/Sessions/MoveRunFact.h"
#include "models/Sessions/WorkspaceFacts.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::moves {

struct MoveRequest {
    WorkSessionID sessionID;
    WorkerID workerID;
    // The host of the case's workspace lease ("mac-local" for this computer).
    QString source;
    // Only its host and capabilities are read here; the whole manifest goes to the
    // materialization decision.
    RuntimeHostManifest target;
    // "client" when the paired phone asked, "mac-window" when this computer's window did.
    QString invokedBy;

    QUILLMAR_RECORD_FIELDS(MoveRequest, sessionID, workerID, source, target, invokedBy)
};

struct MoveFacts {
    // The case still accepts new work (active or paused).
    bool sessionIsOpen = false;
    bool targetReachable = false;
    QList<MoveRunFact> runs;
    WorkspaceLease lease;
    WorkspaceFacts workspace;
    // Instructions queued for the case's worker that no agent has executed yet.
    int queuedPromptCount = 0;
    // Whether the target's dry-run push to the case's repository went through; none when the
    // preflight could not tell or did not ask.
    std::optional<bool> targetCanPublish;

    QUILLMAR_RECORD_FIELDS(MoveFacts, sessionIsOpen, targetReachable, runs, lease, workspace, queuedPromptCount,
                           targetCanPublish)
};

class MovePrecondition {
public:
    // Declaration order, also the order hashed; the verdict lists them in its own order.
    enum class Kind {
        sessionNotOpen,
        targetUnreachable,
        targetIncompatible,
        sameHost,
        workInFlight,
        queuedPromptsPending,
        workspaceRefused,
        targetCannotPublish,
    };

    [[nodiscard]] static MovePrecondition sessionNotOpen() { return MovePrecondition(Kind::sessionNotOpen); }
    [[nodiscard]] static MovePrecondition targetUnreachable() { return MovePrecondition(Kind::targetUnreachable); }
    // `missing`: the required capabilities the target lacks.
    [[nodiscard]] static MovePrecondition targetIncompatible(QStringList missing);
    [[nodiscard]] static MovePrecondition sameHost() { return MovePrecondition(Kind::sameHost); }
    [[nodiscard]] static MovePrecondition workInFlight(QStringList runIDs);
    [[nodiscard]] static MovePrecondition queuedPromptsPending(int count);
    [[nodiscard]] static MovePrecondition workspaceRefused(MaterializationRefusal refusal);
    [[nodiscard]] static MovePrecondition targetCannotPublish() { return MovePrecondition(Kind::targetCannotPublish); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payloads; empty, 0 or none for the other cases.
    [[nodiscard]] const QStringList& missing() const { return m_kind == Kind::targetIncompatible ? m_names : noNames(); }
    [[nodiscard]] const QStringList& runIDs() const { return m_kind == Kind::workInFlight ? m_names : noNames(); }
    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] std::optional<MaterializationRefusal> refusal() const { return m_refusal; }

    // The sentence shown to the user.
    [[nodiscard]] QString explanation() const;

    QUILLMAR_RECORD_FIELDS(MovePrecondition, m_kind, m_names, m_count, m_refusal)

private:
    explicit MovePrecondition(Kind kind) : m_kind(kind) {}
    static const QStringList& noNames();

    Kind m_kind;
    QStringList m_names;
    int m_count = 0;
    std::optional<MaterializationRefusal> m_refusal;
};

class MoveVerdict {
public:
    // Out of line (MoveVerdict.cpp): building, copying, moving or destroying the variant builds a
    // chain per case, which every includer would otherwise build.
    MoveVerdict(const MoveVerdict& other);
    MoveVerdict(MoveVerdict&& other) noexcept;
    MoveVerdict& operator=(const MoveVerdict& other);
    MoveVerdict& operator=(MoveVerdict&& other) noexcept;
    ~MoveVerdict();

    [[nodiscard]] static MoveVerdict admitted(MovePlan plan);
    [[nodiscard]] static MoveVerdict refused(QList<MovePrecondition> refusals);

    // The plan of an admitted verdict; none for a refused one.
    [[nodiscard]] std::optional<MovePlan> plan() const;
    // The preconditions of a refused verdict, in the order found; empty for an admitted one.
    [[nodiscard]] QList<MovePrecondition> refusals() const;

    QUILLMAR_RECORD_FIELDS(MoveVerdict, m_value)

private:
    explicit MoveVerdict(MovePlan plan);
    explicit MoveVerdict(QList<MovePrecondition> refusals);

    std::variant<MovePlan, QList<MovePrecondition>> m_value;
};

namespace MoveContract {

// "terminal" and "node", in this order.
[[nodiscard]] const QStringList& requiredCapabilities();

// Every check runs, each failing one adding its precondition, in this order: the session is
// closed, the target is the source, the target is unreachable, it lacks a required capability,
// an agent run is mid-turn, prompts are queued, the workspace cannot travel, the target cannot
// publish the repository that would travel. With none, the move is admitted with its plan.
[[nodiscard]] MoveVerdict verdict(const MoveRequest& request, const MoveFacts& facts);

} // namespace MoveContract

} // namespace quillmar::moves
