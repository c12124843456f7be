/*
 * Decides whether an event is one a trigger hears. matches checks the event type first, then the
 * source, handing each glob to globMatches. When the glob as written fails, a descriptor for the
 * event type may rewrite it as a folder name for one second attempt. No state is kept between
 * calls.
 */
#include "QuillmarCore/AutomationKit/TriggerEngine.h"

#include "models/AutomationRules/Automation.h"
#include "models/AutomationRules/AutomationSourceDescriptor.h"
#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Text.h"

#include <QList>
#include <QStringView>

#include <optional>

namespace quillmar::automationkit::TriggerEngine {

namespace {

bool sameCharacter(QStringView a, QStringView b)
{
    // Plain equality settles the usual case without building two strings; the canonical test lets
    // a precomposed é equal e plus a combining accent.
    return a == b || text::canonicallyEqual(a.toString(), b.toString());
}

} // namespace

bool matches(const Trigger& trigger, const AutomationEvent& event)
{
    if (trigger.eventType != u"*" && trigger.eventType != event.type)
        return false;
    if (!trigger.sourceGlob || globMatches(*trigger.sourceGlob, event.source))
        return true;
    // A folder written as "dir/" or "dir/**/" is the folder its watcher names its events by.
    const std::optional<AutomationSourceDescriptor> descriptor =
        AutomationSourceDescriptor::forEventType(trigger.eventType);
    if (!descriptor || !descriptor->trimsTrailingSlashes || !trigger.sourceGlob->startsWith(descriptor->scheme))
        return false;
    const std::optional<QString> target = descriptor->normalizedTarget(trigger.sourceGlob);
    if (!target)
        return false;
    const QString folder = descriptor->canonicalSource(*target, QString());
    // If normalizing changed nothing, a second match could only repeat the first failure.
    return folder != *trigger.sourceGlob && globMatches(folder, event.source);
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
        // The star test comes before the literal one, so a star in the pattern stays a wildcard
        // even when the text holds "*". With "*ab" on "aab", the "b" fails at the second "a", the
        // star takes one character, and "ab" then matches.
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
    // The text is used up, so trailing stars can only stand for empty runs.
    while (p < pattern.size() && pattern[p] == u"*")
        ++p;
    return p == pattern.size();
}

} // namespace quillmar::automationkit::TriggerEngine
