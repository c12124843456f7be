#pragma once
// What should happen to each pane of one Corrandel server so that every surface the companion
// wants exists and runs its worker: a pure rule from the desired surfaces, the server's panes
// sorted against them and a liveness verdict per pane to an ordered plan. The plan performs
// nothing; the reconcile run carries it out and the host report shows it, so what a user
// sees is what reconciling would do.
//
// No action of a plan ever closes a pane: a pane labelled for a surface nobody wants is only
// reported, and a pane without our label is left alone, because it may be someone's own
// terminal. Value types and pure functions, usable from any thread.

#include "adapters/Corrandel/CorrandelSurface.h"
#include "adapters/Corrandel/CorrandelWire.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>
#include <variant>

namespace quillmar::corrandel {

// A server pane whose label names a worker surface.
struct CorrandelWorkerPane {
    CorrandelSurfaceID surface;
    CorrandelPane pane;

    CorrandelWorkerPane() = default;
    CorrandelWorkerPane(CorrandelSurfaceID surface, CorrandelPane pane)
        : surface(std::move(surface)), pane(std::move(pane))
    {
    }
    // The worker's "main" surface, whatever the pane's own tab.
    CorrandelWorkerPane(const WorkerID& worker, CorrandelPane pane)
        : surface(worker, CorrandelSurfaceID::mainTab), pane(std::move(pane))
    {
    }

    friend bool operator==(const CorrandelWorkerPane&, const CorrandelWorkerPane&) = default;
};

// What is known about the worker in a pane.
enum class CorrandelLiveness {
    // The pane's foreground processes show the worker's process marker.
    alive,
    // The pane answered a process probe without the marker: the worker ended, the pane idles.
    dead,
    // Nothing reliable: the probe failed or was not possible.
    unknown,
};

// Pane ID to liveness.
using CorrandelLivenessMap = QHash<QString, CorrandelLiveness>;

// The process-marker test from which callers derive a pane's liveness.
struct CorrandelPaneLiveness {
    // Whether a foreground process's name, or else one of its arguments, contains the marker
    // (case-sensitive, processes in the server's order). An empty marker is never found; the
    // shell's pid and the processes' folders play no part.
    [[nodiscard]] static bool hostsMarker(const CorrandelPaneProcessInfo& info, const QString& marker);
    [[nodiscard]] static bool lacksMarker(const CorrandelPaneProcessInfo& info, const QString& marker)
    {
        return !hostsMarker(info, marker);
    }
};

// One decision about one surface or pane.
struct CorrandelReconcileAction {
    // A desired surface's pane whose worker is alive: go on using it.
    struct Reuse {
        CorrandelSurfaceID surface;
        QString paneID;
        friend bool operator==(const Reuse&, const Reuse&) = default;
    };
    // A desired surface's pane whose worker ended: start it again there. `tabID` is the
    // pane's tab on the server.
    struct Respawn {
        CorrandelSurfaceID surface;
        QString paneID;
        QString tabID;
        friend bool operator==(const Respawn&, const Respawn&) = default;
    };
    // A desired surface's pane whose liveness is unknown: leave it untouched.
    struct Preserve {
        CorrandelSurfaceID surface;
        QString paneID;
        friend bool operator==(const Preserve&, const Preserve&) = default;
    };
    // A desired surface without a pane: create one.
    struct Create {
        CorrandelSurfaceID surface;
        friend bool operator==(const Create&, const Create&) = default;
    };
    // A pane labelled for a surface nobody wants: report it, never close it.
    struct Report {
        CorrandelSurfaceID orphan;
        QString paneID;
        friend bool operator==(const Report&, const Report&) = default;
    };
    // A pane without a companion label: never touch it.
    struct LeaveAlone {
        QString paneID;
        friend bool operator==(const LeaveAlone&, const LeaveAlone&) = default;
    };
    using Value = std::variant<Reuse, Respawn, Preserve, Create, Report, LeaveAlone>;
    Value value;

    [[nodiscard]] static CorrandelReconcileAction reuse(CorrandelSurfaceID surface, QString paneID)
    {
        return {Reuse{std::move(surface), std::move(paneID)}};
    }
    [[nodiscard]] static CorrandelReconcileAction respawn(CorrandelSurfaceID surface, QString paneID, QString tabID)
    {
        return {Respawn{std::move(surface), std::move(paneID), std::move(tabID)}};
    }
    [[nodiscard]] static CorrandelReconcileAction preserve(CorrandelSurfaceID surface, QString paneID)
    {
        return {Preserve{std::move(surface), std::move(paneID)}};
    }
    [[nodiscard]] static CorrandelReconcileAction create(CorrandelSurfaceID surface) { return {Create{std::move(surface)}}; }
    [[nodiscard]] static CorrandelReconcileAction report(CorrandelSurfaceID orphan, QString paneID)
    {
        return {Report{std::move(orphan), std::move(paneID)}};
    }
    [[nodiscard]] static CorrandelReconcileAction leaveAlone(QString paneID) { return {LeaveAlone{std::move(paneID)}}; }

    // True for `create` and `respawn`.
    [[nodiscard]] bool changesSurface() const;
    friend bool operator==(const CorrandelReconcileAction&, const CorrandelReconcileAction&) = default;
};

struct CorrandelReconcilePlan {
    QList<CorrandelReconcileAction> actions;

    // No action creates or respawns.
    [[nodiscard]] bool isSettled() const;
    // Each list in plan order.
    [[nodiscard]] QList<CorrandelSurfaceID> creates() const;
    [[nodiscard]] QList<CorrandelReconcileAction::Respawn> respawns() const;
    [[nodiscard]] QList<CorrandelReconcileAction::Report> orphans() const;
    [[nodiscard]] QList<CorrandelReconcileAction::Preserve> preserved() const;
    // "N reuse · N respawn · N unknown · N create · N orphan · N foreign" (preserve counts as
    // "unknown").
    [[nodiscard]] QString summary() const;

    friend bool operator==(const CorrandelReconcilePlan&, const CorrandelReconcilePlan&) = default;
};

struct CorrandelReconciler {
    // The plan, in this order: the matched panes of desired surfaces (reuse when alive,
    // respawn when dead, preserve otherwise, a missing verdict included), a create for each
    // desired absent surface, a report for each orphan, a leave-alone for each foreign pane.
    // Matched and absent entries of surfaces nobody desires yield nothing. The lists are the
    // topology's, built with the desired surfaces as the expected ones.
    [[nodiscard]] static CorrandelReconcilePlan plan(const QList<DesiredWorkerSurface>& desired,
                                                     const QList<CorrandelWorkerPane>& matched,
                                                     const QList<CorrandelWorkerPane>& orphaned,
                                                     const QList<CorrandelPane>& foreign,
                                                     const QList<CorrandelSurfaceID>& absent,
                                                     const CorrandelLivenessMap& liveness);
};

namespace Internal {

// The planning rule over the set of desired surface IDs, all it looks at of the desired
// surfaces: for callers that hold the IDs without the surfaces' commands.
[[nodiscard]] CorrandelReconcilePlan planFor(const QSet<CorrandelSurfaceID>& desired,
                                             const QList<CorrandelWorkerPane>& matched,
                                             const QList<CorrandelWorkerPane>& orphaned,
                                             const QList<CorrandelPane>& foreign, const QList<CorrandelSurfaceID>& absent,
                                             const CorrandelLivenessMap& liveness);

} // namespace Internal

} // namespace quillmar::corrandel
