#pragma once
// Two read-side views of one Corrandel server. The topology sorts the panes a server lists
// against the surfaces the companion expects there: ours and expected, ours but left over,
// someone else's, and expected surfaces without a pane. The host surface report tells the
// user, for each worker placed on a host, what that host's server shows for it; it is the
// reconciler's plan turned into rows, so the view agrees with what reconciling would do. It
// only reads.
//
// Labels, tabs and folders in these records are the server's data, for display only. Value
// types and pure functions, usable from any thread.

#include "adapters/Corrandel/CorrandelReconciler.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::corrandel {

struct CorrandelTopologyReport {
    // Panes whose label names an expected surface, in server order.
    QList<CorrandelWorkerPane> matched;
    // Panes whose label names a surface nobody expects, in server order.
    QList<CorrandelWorkerPane> orphanedPanes;
    // Panes without a readable companion label, in server order.
    QList<CorrandelPane> foreignPanes;
    // Expected surfaces no pane matched, in the expected list's order, repeats kept.
    QList<CorrandelSurfaceID> absentSurfaces;

    CorrandelTopologyReport() = default;
    CorrandelTopologyReport(QList<CorrandelWorkerPane> matched, QList<CorrandelWorkerPane> orphanedPanes,
                            QList<CorrandelPane> foreignPanes, QList<CorrandelSurfaceID> absentSurfaces)
        : matched(std::move(matched)), orphanedPanes(std::move(orphanedPanes)), foreignPanes(std::move(foreignPanes)),
          absentSurfaces(std::move(absentSurfaces))
    {
    }
    // Each absent worker on its "main" surface.
    CorrandelTopologyReport(QList<CorrandelWorkerPane> matched, QList<CorrandelWorkerPane> orphanedPanes,
                            QList<CorrandelPane> foreignPanes, const QList<WorkerID>& absentWorkers);

    // Nothing left over and nothing absent (foreign panes are no concern of ours).
    [[nodiscard]] bool isSettled() const { return orphanedPanes.isEmpty() && absentSurfaces.isEmpty(); }
    // The workers of the absent surfaces, in order, repeats kept.
    [[nodiscard]] QList<WorkerID> absentWorkers() const;
    // "N matched · N orphaned · N absent · N foreign".
    [[nodiscard]] QString summary() const;

    friend bool operator==(const CorrandelTopologyReport&, const CorrandelTopologyReport&) = default;
};

struct CorrandelTopology {
    // Sorts the panes by their labels alone; several panes with one expected label are all
    // matched. Surfaces compare by worker and exact tab text.
    [[nodiscard]] static CorrandelTopologyReport classify(const QList<CorrandelPane>& panes,
                                                          const QList<CorrandelSurfaceID>& expected);
};

// A worker the companion placed on a host.
struct HostWorkerSubject {
    WorkerID worker;
    QString name;
    QString runtime;
    std::optional<QString> workspacePath;
    // What the liveness test looks for among the pane's foreground processes.
    QString processMarker;
    // Empty means "main".
    QString tab;

    // The worker and its tab, an empty tab read as "main"; the subject's identity.
    [[nodiscard]] CorrandelSurfaceID surface() const { return CorrandelSurfaceID(worker, tab); }
    friend bool operator==(const HostWorkerSubject&, const HostWorkerSubject&) = default;
};

// What a server shows for one subject.
struct CorrandelSurfaceState {
    // A pane carries the surface and the worker is alive in it.
    struct Attached {
        QString paneID;
        friend bool operator==(const Attached&, const Attached&) = default;
    };
    // A pane carries the surface but the worker's process is gone.
    struct Stale {
        QString paneID;
        friend bool operator==(const Stale&, const Stale&) = default;
    };
    // A pane carries the surface but its liveness could not be read.
    struct Unobserved {
        QString paneID;
        friend bool operator==(const Unobserved&, const Unobserved&) = default;
    };
    // No pane carries the surface.
    struct Absent {
        friend bool operator==(const Absent&, const Absent&) = default;
    };
    using Value = std::variant<Attached, Stale, Unobserved, Absent>;
    Value value;

    [[nodiscard]] static CorrandelSurfaceState attached(QString paneID) { return {Attached{std::move(paneID)}}; }
    [[nodiscard]] static CorrandelSurfaceState stale(QString paneID) { return {Stale{std::move(paneID)}}; }
    [[nodiscard]] static CorrandelSurfaceState unobserved(QString paneID) { return {Unobserved{std::move(paneID)}}; }
    [[nodiscard]] static CorrandelSurfaceState absent() { return {Absent{}}; }

    [[nodiscard]] bool isAttached() const { return std::holds_alternative<Attached>(value); }
    // The pane of every state but `absent`.
    [[nodiscard]] std::optional<QString> paneID() const;
    // The line shown to the user.
    [[nodiscard]] QString caption() const;

    friend bool operator==(const CorrandelSurfaceState&, const CorrandelSurfaceState&) = default;
};

struct HostSurfaceRow {
    HostWorkerSubject subject;
    CorrandelSurfaceState state;

    [[nodiscard]] CorrandelSurfaceID id() const { return subject.surface(); }
    friend bool operator==(const HostSurfaceRow&, const HostSurfaceRow&) = default;
};

// A left-over pane: labelled for a surface nobody expects on this host.
struct HostOrphanRow {
    WorkerID worker;
    QString tab;
    QString paneID;
    // The pane's folder as the server reports it.
    std::optional<QString> cwd;

    [[nodiscard]] const QString& id() const { return paneID; }
    friend bool operator==(const HostOrphanRow&, const HostOrphanRow&) = default;
};

struct HostSurfaceReport {
    // One per subject, in the subjects' order.
    QList<HostSurfaceRow> rows;
    // In server order.
    QList<HostOrphanRow> orphans;
    qsizetype foreignPaneCount = 0;

    [[nodiscard]] qsizetype attachedCount() const;
    // An orphan, or a row not attached; foreign panes play no part.
    [[nodiscard]] bool needsAttention() const;

    friend bool operator==(const HostSurfaceReport&, const HostSurfaceReport&) = default;
};

struct CorrandelSurfaceProjection {
    // The subjects as desired surfaces, planned against the topology's lists and the
    // liveness, projected, and each orphan given the folder its pane reported.
    [[nodiscard]] static HostSurfaceReport report(const QList<HostWorkerSubject>& subjects,
                                                  const QList<CorrandelWorkerPane>& matched,
                                                  const QList<CorrandelWorkerPane>& orphaned,
                                                  const QList<CorrandelPane>& foreign,
                                                  const QList<CorrandelSurfaceID>& absent,
                                                  const CorrandelLivenessMap& liveness);
    // A plan's actions as rows (a later action for a surface replaces an earlier one's
    // state), orphan rows without folders and the count of left-alone panes.
    [[nodiscard]] static HostSurfaceReport project(const QList<HostWorkerSubject>& subjects,
                                                   const QList<CorrandelReconcileAction>& actions);
    // One row per subject with its surface's state, `absent` when the map has none.
    [[nodiscard]] static QList<HostSurfaceRow> rows(const QList<HostWorkerSubject>& subjects,
                                                    const QHash<CorrandelSurfaceID, CorrandelSurfaceState>& states);
};

} // namespace quillmar::corrandel
