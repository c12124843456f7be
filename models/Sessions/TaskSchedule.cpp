/*
 * Converts a task's schedule to and from JSON; none of its three members is required on reading.
 */
#include "models/Sessions/TaskSchedule.h"


namespace quillmar {

void TaskSchedule::encode(JsonObjectWriter& out) const
{
    out.write(u"at", at);
    out.write(u"recurrence", recurrence);
    out.write(u"timeZoneID", timeZoneID);
}

TaskSchedule TaskSchedule::decode(const JsonObjectReader& in)
{
    TaskSchedule schedule;
    schedule.at = in.optional<Date>(u"at");
    // An unreadable rule gives none here, so the instant and the time zone beside it survive.
    schedule.recurrence = in.tolerant<ScheduleSpec>(u"recurrence");
    schedule.timeZoneID = in.optional<QString>(u"timeZoneID");
    return schedule;
}


} // namespace quillmar
