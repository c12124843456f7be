/*
 * Turns one line of JSON from the server into a typed event. A line that is not a JSON object with
 * a text "event" member gives no event, while an unfamiliar event name is kept as Other. Missing
 * fields do not reject a known event: they become empty, absent or "unknown".
 */
#include "adapters/Corrandel/CorrandelEvent.h"

#include "models/Coding/Coding.h"

#include <QJsonObject>
#include <QJsonValue>

namespace quillmar::corrandel {

namespace {

std::optional<QString> stringMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A missing key yields an undefined value, so absent and wrongly typed members are treated
    // alike.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> inPane(const QJsonObject& source, QLatin1StringView key)
{
    const QJsonValue pane = source.value(QLatin1StringView("pane"));
    if (!pane.isObject())
        return std::nullopt;
    return stringMember(pane.toObject(), key);
}

} // namespace

std::optional<QString> CorrandelEvent::paneID() const
{
    return std::visit(
        [](const auto& event) -> std::optional<QString> {
            // Decided at compile time, since the other branch would not compile for Other, which
            // is handled as having no pane.
            if constexpr (std::is_same_v<std::decay_t<decltype(event)>, Other>)
                return std::nullopt;
            else
                return event.paneID;
        },
        value);
}

std::optional<CorrandelEvent> CorrandelEvent::parse(QStringView line)
{
    QJsonValue parsed;
    try {
        parsed = parseJson(line.toUtf8());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (!parsed.isObject())
        return std::nullopt;
    const QJsonObject top = parsed.toObject();
    const std::optional<QString> name = stringMember(top, QLatin1StringView("event"));
    if (!name)
        return std::nullopt;

    const QJsonValue data = top.value(QLatin1StringView("data"));
    // Fields may sit under "data" or beside "event".
    const QJsonObject source = data.isObject() ? data.toObject() : top;
    const QLatin1StringView paneKey("pane_id");
    // The id is looked up directly, then inside a nested "pane" object. With "data" holding
    // {"pane": {"pane_id": "p1"}}, the first lookup fails and the second gives p1. If both fail
    // the id is empty.
    const QString paneID = stringMember(source, paneKey).value_or(inPane(source, paneKey).value_or(QString()));

    if (*name == QLatin1StringView("pane_created")) {
        std::optional<QString> label = stringMember(source, QLatin1StringView("label"));
        if (!label)
            label = inPane(source, QLatin1StringView("label"));
        return CorrandelEvent{PaneCreated{paneID, label}};
    }
    if (*name == QLatin1StringView("pane_closed"))
        return CorrandelEvent{PaneClosed{paneID}};
    if (*name == QLatin1StringView("pane_exited"))
        return CorrandelEvent{PaneExited{paneID}};
    if (*name == QLatin1StringView("pane_updated"))
        return CorrandelEvent{PaneUpdated{paneID}};
    if (*name == QLatin1StringView("pane_agent_status_changed")) {
        return CorrandelEvent{AgentStatusChanged{
            paneID, stringMember(source, QLatin1StringView("agent")),
            stringMember(source, QLatin1StringView("agent_status")).value_or(QStringLiteral("unknown"))}};
    }
    return CorrandelEvent{Other{*name}};
}

} // namespace quillmar::corrandel
