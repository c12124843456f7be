/*
 * Converts a move's progress record, and the items shipped with it, to and from JSON. Keys are
 * spelled out separately in each direction, so a renamed or added field has to be changed in both
 * the encode and the decode method.
 */
#include "models/Runtime/MoveSummary.h"


namespace quillmar {

// Derived on demand and not written to JSON. Two items with the same channel and name share an id;
// "report.pdf" in "your documents" gives "your documents/report.pdf".
QString ShipSummary::id() const
{
    return QString(channel + u'/' + name);
}

void ShipSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"channel", channel);
}

ShipSummary ShipSummary::decode(const JsonObjectReader& in)
{
    return ShipSummary{in.required<QString>(u"name"), in.required<QString>(u"channel")};
}


void MoveSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"targetHostID", targetHostID);
    out.write(u"targetHostName", targetHostName);
    out.write(u"capabilities", capabilities);
    out.write(u"imageReadiness", imageReadiness);
    out.write(u"workspaceTransport", workspaceTransport);
    out.write(u"branch", branch);
    out.write(u"ships", ships);
    out.write(u"stage", stage);
    out.write(u"completedSteps", completedSteps);
    out.write(u"totalSteps", totalSteps);
    out.write(u"refusal", refusal);
    out.write(u"carriesConversation", carriesConversation);
    out.write(u"turnsKeptLocal", turnsKeptLocal);
}

// Copies what was sent without cross-checking it: the step counts are not compared, and the ships
// list is not cut to maxShips.
MoveSummary MoveSummary::decode(const JsonObjectReader& in)
{
    MoveSummary summary;
    summary.targetHostID = in.required<QString>(u"targetHostID");
    summary.targetHostName = in.required<QString>(u"targetHostName");
    summary.capabilities = in.required<QList<QString>>(u"capabilities");
    summary.imageReadiness = in.required<MoveImageReadiness>(u"imageReadiness");
    summary.workspaceTransport = in.optional<QString>(u"workspaceTransport");
    summary.branch = in.optional<QString>(u"branch");
    summary.ships = in.required<QList<ShipSummary>>(u"ships");
    summary.stage = in.required<MoveStage>(u"stage");
    summary.completedSteps = in.required<qint64>(u"completedSteps");
    summary.totalSteps = in.required<qint64>(u"totalSteps");
    summary.refusal = in.optional<QString>(u"refusal");
    summary.carriesConversation = in.required<bool>(u"carriesConversation");
    // Stays optional so that "not reported" differs from zero in the record; keptLocalTurnCount()
    // reads both as 0.
    summary.turnsKeptLocal = in.optional<qint64>(u"turnsKeptLocal");
    return summary;
}


} // namespace quillmar
