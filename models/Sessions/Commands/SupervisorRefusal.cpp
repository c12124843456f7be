// Which actions a box (a cloud box or runtime host holding a case in place of a computer)
// cannot run, and the sentence the phone shows instead of sending them.

#include "models/Sessions/Commands/SessionCommand.h"

namespace quillmar {

std::optional<QString> SessionCommandAction::supervisorRefusal() const
{
    using A = SessionCommandAction;
    if (is<A::Delete>())
        return QStringLiteral(
            "This case is held by the box it runs on, and a box can't delete itself or its own workers. Hand "
            "authority back to a computer and delete it there, or unpair the box in Machines to remove it from this iPhone.");
    if (is<A::TaskPlan>())
        return QStringLiteral("Planning happens where the catalog and the agents are. Hand authority back to a computer to plan this.");
    if (is<A::AttachWorkflow>())
        return QStringLiteral(
            "The box holding this case can't fetch a workflow from the internet. Hand authority back to a computer to attach one.");
    if (is<A::TaskSetJob>())
        return QStringLiteral(
            "The box holding this case has no catalog to resolve a job against. Hand authority back to a computer to set one.");
    if (is<A::MoveSession>())
        return QStringLiteral(
            "This case is held by the box it runs on, which can't move work to another machine. Hand authority back to a computer first.");
    if (const auto* handoff = as<A::Handoff>()) {
        // Keys sent along with the command are all a box can use: it has no vault.
        if (handoff->credentials && !handoff->credentials->isEmpty())
            return std::nullopt;
        return QStringLiteral(
            "No key for that agent on this iPhone, and the box holding this case has no vault to look in. Add the key in "
            "Settings \u203A Agent keys, or hand authority back to a computer that has one.");
    }
    if (is<A::RestyleDocument>())
        return QStringLiteral(
            "The box holding this case can't re-render your document \u2014 the renderer lives in an image only a computer runs. "
            "Hand authority back to a computer to change the design.");
    if (is<A::TrackerSync>())
        return QStringLiteral(
            "The box holding this case has no access to your tracker credentials \u2014 those stay in your computer's vault. "
            "Hand authority back to a computer to sync.");
    return std::nullopt;
}

} // namespace quillmar
