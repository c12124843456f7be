/*
 * Writes a surface, an action, a plan, a surface state or a host row as one line of text to the
 * stream GoogleTest passes in. GoogleTest finds a PrintTo overload by argument-dependent lookup,
 * so the overloads have to stay in the namespace of the types they print; elsewhere it would fall
 * back to its default output. The plan's printer hands each action to the action's overload and
 * the row's printer ends with the state's, so each callee is declared above its caller. No state
 * is kept between calls.
 */
#pragma once
// GoogleTest printers for the reconciler's and the reports' records, so a failed comparison
// shows actions and states rather than bytes. Header-only, inline (unity builds).

#include "adapters/Corrandel/CorrandelTopology.h"

#include <ostream>

namespace quillmar::corrandel {

inline void PrintTo(const CorrandelSurfaceID& surface, std::ostream* os)
{
    *os << surface.description().toStdString();
}

// Tests the alternatives one by one and leaves LeaveAlone to the final else. There std::get throws
// std::bad_variant_access for anything else, so a new alternative needs its own branch above it. A
// respawn also shows its tab: "respawn(<surface>, p1, tab-9)".
inline void PrintTo(const CorrandelReconcileAction& action, std::ostream* os)
{
    using A = CorrandelReconcileAction;
    const auto text = [](const CorrandelSurfaceID& surface) { return surface.description().toStdString(); };
    if (const auto* reuse = std::get_if<A::Reuse>(&action.value))
        *os << "reuse(" << text(reuse->surface) << ", " << reuse->paneID.toStdString() << ")";
    else if (const auto* respawn = std::get_if<A::Respawn>(&action.value))
        *os << "respawn(" << text(respawn->surface) << ", " << respawn->paneID.toStdString() << ", "
            << respawn->tabID.toStdString() << ")";
    else if (const auto* preserve = std::get_if<A::Preserve>(&action.value))
        *os << "preserve(" << text(preserve->surface) << ", " << preserve->paneID.toStdString() << ")";
    else if (const auto* create = std::get_if<A::Create>(&action.value))
        *os << "create(" << text(create->surface) << ")";
    else if (const auto* report = std::get_if<A::Report>(&action.value))
        *os << "report(" << text(report->orphan) << ", " << report->paneID.toStdString() << ")";
    else
        *os << "leaveAlone(" << std::get<A::LeaveAlone>(action.value).paneID.toStdString() << ")";
}

inline void PrintTo(const CorrandelReconcilePlan& plan, std::ostream* os)
{
    *os << "[";
    for (qsizetype i = 0; i < plan.actions.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(plan.actions[i], os);
    }
    *os << "]";
}

// A state without a pane prints its caption alone, with no empty parentheses.
inline void PrintTo(const CorrandelSurfaceState& state, std::ostream* os)
{
    *os << state.caption().toStdString();
    if (const std::optional<QString> pane = state.paneID())
        *os << " (" << pane->toStdString() << ")";
}

inline void PrintTo(const HostSurfaceRow& row, std::ostream* os)
{
    *os << row.subject.surface().description().toStdString() << ": ";
    PrintTo(row.state, os);
}

} // namespace quillmar::corrandel
