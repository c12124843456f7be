/*
 * Fills a template in one left-to-right pass: render copies the text between placeholders and asks
 * valueOf for the value of each key. valueOf tries the session through sessionValue first and the
 * event path second, so a session value hides an event value with the same key.
 */
#include "QuillmarCore/AutomationKit/PromptTemplate.h"

#include "QuillmarCore/AutomationKit/EventPathResolver.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Text.h"

namespace quillmar::automationkit::PromptTemplate {

namespace {

QString valueOf(const QString& key, const AutomationEvent& event, const std::optional<SessionTemplateContext>& session)
{
    if (session) {
        if (std::optional<QString> value = sessionValue(key, *session))
            return *value;
    }
    // A path that resolves to something without scalar text gives the empty text, just as an
    // unresolved path does.
    if (const std::optional<JSONValue> value = EventPathResolver::resolve(key, event))
        return EventPathResolver::scalarText(*value).value_or(QString());
    return QString();
}

} // namespace

std::optional<QString> sessionValue(const QString& key, const SessionTemplateContext& session)
{
    static constexpr QStringView kVariables = u"session.variables.";
    if (key == u"session.name")
        return session.name;
    if (key.startsWith(kVariables)) {
        const auto variable = session.variables.constFind(key.mid(kVariables.size()));
        // A variable that is set but empty is still a value, so valueOf returns it and does not go
        // on to the event.
        if (variable != session.variables.constEnd())
            return variable.value();
    }
    return std::nullopt;
}

QString render(const QString& text, const AutomationEvent& event, const std::optional<SessionTemplateContext>& session)
{
    if (!text.contains(u"{{"))
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(u"{{", at);
        // With "Hi {{ a }}!" open is 3 and close is 8, so the key is cut from position 5 with
        // length 3 and the next search starts at 10.
        const qsizetype close = open < 0 ? -1 : text.indexOf(u"}}", open + 2);
        if (close < 0) {
            // No closing pair follows, so the rest comes out as written.
            result += QStringView(text).mid(at);
            break;
        }
        result += QStringView(text).mid(at, open - at);
        const QString key = text::trimmedSpacesAndTabs(text.mid(open + 2, close - open - 2));
        // Appended as it is: the value is never searched for braces.
        result += valueOf(key, event, session);
        at = close + 2;
    }
    return result;
}

} // namespace quillmar::automationkit::PromptTemplate
