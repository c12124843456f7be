/*
 * Finds the JSON object an agent wrote inside its prose, decodes it into changes per task, and
 * turns those changes into reschedules. Both text entry points share one scanner that hands over
 * brace-balanced stretches: parsing stops at the first stretch that decodes, while listing
 * candidates walks on to the end. Resolving is a separate, later step, because a phrase such as
 * "tomorrow" needs the caller's time, calendar and locale.
 */
#include "models/Listening/SchedulingProposal.h"

#include "models/Listening/ScheduleSpeech.h"

#include <QTextBoundaryFinder>

#include <functional>

namespace quillmar {

namespace {

// Walks the text once, character by character, and hands each top-level brace-balanced
// stretch to `take`; stops early when `take` answers true.
void scanObjects(const QString& text, const std::function<bool(QStringView)>& take)
{
    if (text.isEmpty())
        return;
    // Quotes are tracked outside objects as well, so a brace inside quoted prose opens nothing.
    bool inString = false;
    bool escaped = false;
    qsizetype depth = 0;
    qsizetype start = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    // The position in "to" is one past the current character; after the last one toNextBoundary
    // answers -1, which ends the loop.
    for (qsizetype to = finder.toNextBoundary(); to > 0; from = to, to = finder.toNextBoundary()) {
        // A character is one user-perceived character: a quote or brace with a combining
        // mark on it is neither.
        const QChar c = to - from == 1 ? text.at(from) : QChar();
        if (inString) {
            // An escape covers exactly one character: \" leaves the string open, while in \\" the
            // second backslash is used up and the quote closes it.
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'{') {
            if (depth == 0)
                start = from;
            ++depth;
        } else if (c == u'}' && depth > 0) {
            // Runs before the depth drops, so depth 1 means this brace closes the outermost
            // object. In "a {b}" start is 2 and to is 5, which gives "{b}" with both braces.
            if (depth == 1 && take(QStringView(text).mid(start, to - start)))
                return;
            --depth;
        }
    }
}

} // namespace

std::optional<SchedulingProposal::Resolution> SchedulingProposal::Change::resolvedSchedule(const Calendar& calendar,
                                                                                            Date now,
                                                                                            const QLocale& locale) const
{
    if (clear)
        return Resolution{taskID, std::nullopt};
    if (at) {
        TaskSchedule schedule;
        schedule.at = at;
        schedule.timeZoneID = QString::fromUtf8(calendar.timeZone().id());
        return Resolution{taskID, schedule};
    }
    if (when) {
        // An unreadable phrase falls through to no resolution, so the change is dropped. That
        // differs from a resolution without a schedule, which clears the task.
        if (std::optional<TaskSchedule> schedule = ScheduleSpeech::parse(*when, now, calendar, locale))
            return Resolution{taskID, std::move(schedule)};
    }
    return std::nullopt;
}

void SchedulingProposal::Change::encode(JsonObjectWriter& out) const
{
    out.write(u"taskID", taskID);
    out.write(u"when", when);
    out.write(u"at", at);
    out.write(u"clear", clear);
    out.write(u"reason", reason);
}

SchedulingProposal::Change SchedulingProposal::Change::decode(const JsonObjectReader& in)
{
    Change change;
    change.taskID = in.required<WorkTaskID>(u"taskID");
    change.when = in.tolerant<QString>(u"when");
    change.at = in.tolerant<Date>(u"at");
    change.clear = in.tolerant<bool>(u"clear", false);
    change.reason = in.tolerant<QString>(u"reason");
    return change;
}

std::optional<SchedulingProposal> SchedulingProposal::parse(const QString& text)
{
    std::optional<SchedulingProposal> found;
    scanObjects(text, [&found](QStringView candidate) {
        try {
            // Both members are read leniently, so the first stretch that is a JSON object ends the
            // scan, even if it has neither member.
            found = decodeJson<SchedulingProposal>(candidate.toUtf8(), DateForm::iso8601Seconds);
            return true;
        } catch (const DecodingError&) {
            return false; // not JSON, or not an object: the next candidate
        }
    });
    return found;
}

QList<QString> SchedulingProposal::jsonObjectCandidates(const QString& text)
{
    QList<QString> candidates;
    scanObjects(text, [&candidates](QStringView candidate) {
        // The view points into the scanned text, so the list takes its own copy.
        candidates.append(candidate.toString());
        return false;
    });
    return candidates;
}

QList<SchedulingProposal::Resolution> SchedulingProposal::resolved(Date now, const Calendar& calendar,
                                                                   const QLocale& locale) const
{
    QList<Resolution> out;
    for (const Change& change : changes) {
        if (std::optional<Resolution> resolution = change.resolvedSchedule(calendar, now, locale))
            out.append(std::move(*resolution));
    }
    return out;
}

void SchedulingProposal::encode(JsonObjectWriter& out) const
{
    out.write(u"changes", changes);
    out.write(u"note", note);
}

SchedulingProposal SchedulingProposal::decode(const JsonObjectReader& in)
{
    SchedulingProposal proposal;
    // The list is read as one value: one unreadable change leaves no changes at all.
    proposal.changes = in.tolerant<QList<Change>>(u"changes", {});
    proposal.note = in.tolerant<QString>(u"note");
    return proposal;
}

} // namespace quillmar
