/*
 * Holds the fixed rows for the start-up's background loops and the list of agents to look for,
 * with the lower-case name of each agent. Both tables are function-local statics: each is built on
 * its first call and lives until the program ends, so the references handed out stay valid and can
 * be kept. A loop is looked up by its enumerator's value, which ties the order of the rows to the
 * order of the enumeration.
 */
#include "QuillmarCompanion/Runtime/Ports/StartupTables.h"

namespace quillmar::runtime {

using std::chrono::seconds;

const QList<StartupLoopEntry>& startupLoops()
{
    // An interval of 86400 seconds is one day. The two loops that have it also run their first
    // pass at once, as they would otherwise do nothing in a run shorter than a day.
    static const QList<StartupLoopEntry> loops{
        {StartupLoop::policyFileWatch, QStringLiteral("policy-file watch"), 29, seconds(4), false,
         QStringLiteral("the approval service")},
        {StartupLoop::approvalExpirySweep, QStringLiteral("approval expiry sweep"), 29, seconds(30), false,
         QStringLiteral("the approval service")},
        {StartupLoop::auditRetention, QStringLiteral("audit retention"), 29, seconds(86400), true,
         QStringLiteral("worker supervision")},
        {StartupLoop::workspaceReclamation, QStringLiteral("workspace reclamation"), 29, seconds(86400), true,
         QStringLiteral("worker supervision")},
        {StartupLoop::runtimeHealthCheck, QStringLiteral("runtime health check"), 29, seconds(30), false,
         QStringLiteral("worker supervision")},
        {StartupLoop::taggedSessionIdleSweep, QStringLiteral("tagged-session idle sweep"), 37, seconds(300), false,
         QStringLiteral("the gateway service")},
        {StartupLoop::containerIdlePark, QStringLiteral("container idle-park"), 37, seconds(300), false,
         QStringLiteral("worker supervision")},
        {StartupLoop::maintenance, QStringLiteral("maintenance"), 37, seconds(300), false,
         QStringLiteral("worker supervision")},
    };
    return loops;
}

const StartupLoopEntry& startupLoopEntry(StartupLoop loop)
{
    // The enumerator's value is the row number, so a loop added to or moved within the enumeration
    // needs the same change in the table.
    return startupLoops()[static_cast<qsizetype>(loop)];
}

const QList<StartupAgent>& startupAgents()
{
    static const QList<StartupAgent> agents{StartupAgent::codex,    StartupAgent::acp,    StartupAgent::dsh,
                                            StartupAgent::kimi,     StartupAgent::openCode, StartupAgent::gemini,
                                            StartupAgent::grok,     StartupAgent::pi,       StartupAgent::hermes};
    return agents;
}

QString startupAgentName(StartupAgent agent)
{
    switch (agent) {
    case StartupAgent::codex:
        return QStringLiteral("codex");
    case StartupAgent::acp:
        return QStringLiteral("acp");
    case StartupAgent::dsh:
        return QStringLiteral("dsh");
    case StartupAgent::kimi:
        return QStringLiteral("kimi");
    case StartupAgent::openCode:
        return QStringLiteral("opencode");
    case StartupAgent::gemini:
        return QStringLiteral("gemini");
    case StartupAgent::grok:
        return QStringLiteral("grok");
    case StartupAgent::pi:
        return QStringLiteral("pi");
    case StartupAgent::hermes:
        return QStringLiteral("hermes");
    }
    // Reached only by a value that is none of the enumerators above; the result is then a null
    // string.
    return {};
}

} // namespace quillmar::runtime
