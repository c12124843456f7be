#include "QuillmarCore/AutomationKit/TriggerEngine.h"

#include "models/AutomationRules/Automation.h"
#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Text.h"

#include <QList>
#include <QStringView>

#include <optional>

namespace quillmar::automationkit::TriggerEngine {

namespace {

bool sameCharacter(QStringView a, QStringView b)
{
    return a == b || text::canonicallyEqual(a.toString(), b.toString());
}

} // namespace

bool matches(const Trigger& trigger, const AutomationEvent& event)
{
    if (trigger.eventType != u"*" && trigger.eventType != event.type)
        return false;
    return !trigger.sourceGlob || globMatches(*trigger.sourceGlob, event.source);
}

bool globMatches(const QString& patternText, const QString& textText)
{
    const QList<QStringView> pattern = text::characters(patternText);
    const QList<QStringView> subject = text::characters(textText);
    qsizetype p = 0;
    qsizetype t = 0;
    std::optional<qsizetype> star;
    qsizetype starStart = 0;
    while (t < subject.size()) {
        if (p < pattern.size() && pattern[p] == u"*") {
            star = p;
            starStart = t;
            ++p;
        } else if (p < pattern.size() && (pattern[p] == u"?" || sameCharacter(pattern[p], subject[t]))) {
            ++p;
            ++t;
        } else if (star) {
            // The last star takes one more character and the rest is tried again after it.
            ++starStart;
            t = starStart;
            p = *star + 1;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u"*")
        ++p;
    return p == pattern.size();
}

} // namespace quillmar::automationkit::TriggerEngine
