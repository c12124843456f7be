/*
 * Builds saved flows, describes them in a short line and turns them into a case plan. Steps stay
 * as whole JSON objects throughout, and only a step's name or id is read, for the description. The
 * checks for a blank name and an empty step list apply to flows built through make; decoding does
 * not repeat them, so the other methods also have to cope with a flow without steps.
 */
#include "models/Sessions/Commands/Flow.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>

namespace quillmar {

namespace {

// A planned step's name; a step without one is named after its id.
QString stepName(const QJsonObject& step)
{
    // The id is used when the name is missing or not a string. A name that is an empty string is
    // returned as it is, which is why summary checks for empty text.
    const QJsonValue name = step.value(u"name");
    if (name.isString())
        return name.toString();
    return step.value(u"id").toString();
}

} // namespace

std::optional<Flow> Flow::make(QUuid id, const QString& name, QString symbol, std::optional<QString> solutionID,
                               QList<QJsonObject> steps, Date createdAt, std::optional<Date> lastRunAt)
{
    QString trimmedName = text::trimmed(name);
    if (trimmedName.isEmpty() || steps.isEmpty())
        return std::nullopt;
    return Flow{id, std::move(trimmedName), std::move(symbol), std::move(solutionID), std::move(steps), createdAt, lastRunAt};
}

QString Flow::summary() const
{
    const qsizetype count = steps.size();
    // Has to come before the first step is read, since first() may not be called on an empty list.
    if (count == 0)
        return QStringLiteral("0 steps");
    const QString first = stepName(steps.first());
    if (count == 1)
        return first.isEmpty() ? QStringLiteral("1 step") : first;
    const QString counted = QString::number(count) + u" steps";
    if (first.isEmpty())
        return counted;
    return counted + u" \u00B7 starts with " + first;
}

QJsonObject Flow::plan(const std::optional<QString>& planName) const
{
    QJsonArray planSteps;
    for (const QJsonObject& step : steps)
        planSteps.append(step);
    QJsonObject out;
    out.insert(u"steps", planSteps);
    out.insert(u"cursor", 0);
    // Only an absent name falls back to the flow's own; an empty one that was passed in is kept.
    out.insert(u"name", planName.value_or(name));
    return out;
}

void Flow::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"symbol", symbol);
    out.write(u"solutionID", solutionID);
    out.write(u"steps", steps);
    out.write(u"createdAt", createdAt);
    out.write(u"lastRunAt", lastRunAt);
}

Flow Flow::decode(const JsonObjectReader& in)
{
    Flow flow;
    flow.id = in.required<QUuid>(u"id");
    flow.name = in.required<QString>(u"name");
    flow.symbol = in.defaulted<QString>(u"symbol", kDefaultSymbol);
    flow.solutionID = in.optional<QString>(u"solutionID");
    flow.steps = in.required<QList<QJsonObject>>(u"steps");
    const Clock* clock = in.context().clock;
    // The clock pointer may be null and now() is evaluated before the call is made, so the test
    // has to choose the branch first.
    flow.createdAt = clock ? in.defaulted<Date>(u"createdAt", clock->now()) : in.required<Date>(u"createdAt");
    flow.lastRunAt = in.optional<Date>(u"lastRunAt");
    return flow;
}

} // namespace quillmar
