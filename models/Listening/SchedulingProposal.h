#pragma once
// Suggested changes to when the tasks of a session run, as an agent writes them somewhere
// in its prose: for each task a new time (a plain-language phrase or an exact moment) or
// the removal of its schedule, each with an optional reason, and an optional note.
//
// Decoding is lenient throughout (agents write it): a proposal fails only when it is not a
// JSON object, a change only when its "taskID" is missing or malformed, and a list with one
// unreadable change reads as no changes at all. `parse` and `resolved` never fail.

#include "models/Automation/Calendar.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/TaskSchedule.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace quillmar {

struct SchedulingProposal {
    // A task and its new schedule, none to clear it: the payload of a task reschedule.
    using Resolution = SessionCommandAction::TaskReschedule;

    struct Change {
        WorkTaskID taskID;
        // The new time as a plain-language phrase.
        std::optional<QString> when;
        // The new time as an exact moment.
        std::optional<Date> at;
        // Remove the task's schedule.
        bool clear = false;
        // Why, for the user.
        std::optional<QString> reason;

        [[nodiscard]] const WorkTaskID& id() const { return taskID; }

        // Clear wins, then `at`, then `when` read as a spoken schedule; nothing when none of
        // them gives a schedule.
        [[nodiscard]] std::optional<Resolution> resolvedSchedule(const Calendar& calendar, Date now,
                                                                 const QLocale& locale = QLocale()) const;

        void encode(JsonObjectWriter& out) const;
        static Change decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Change, taskID, when, at, clear, reason)
    };

    QList<Change> changes;
    std::optional<QString> note;

    // The first brace-balanced JSON object of the text that decodes as a proposal, with
    // "at" read as an ISO 8601 internet date-time; none when there is none.
    [[nodiscard]] static std::optional<SchedulingProposal> parse(const QString& text);
    // Every top-level brace-balanced stretch of the text, in order. Braces inside JSON
    // strings do not count; an object still open at the end gives nothing.
    [[nodiscard]] static QList<QString> jsonObjectCandidates(const QString& text);

    // Each change resolved in order; changes that resolve to nothing are left out.
    [[nodiscard]] QList<Resolution> resolved(Date now, const Calendar& calendar,
                                             const QLocale& locale = QLocale()) const;

    void encode(JsonObjectWriter& out) const;
    static SchedulingProposal decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SchedulingProposal, changes, note)
};

} // namespace quillmar
