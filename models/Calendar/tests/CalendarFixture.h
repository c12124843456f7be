#pragma once
// What the calendar tests share: a pinned time zone and locale for the length of a test, and
// work tasks made field by field.

#include "models/Automation/Calendar.h"
#include "models/Sessions/WorkTask.h"

#include <QByteArray>
#include <QLocale>
#include <QTimeZone>

#include <optional>

namespace quillmar::calendar::tests {

// TZ and the default locale as given, put back on destruction.
class PinnedZone {
public:
    PinnedZone(const char* zone, const char* locale = "en_US")
        : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_zone(qgetenv("TZ")), m_locale(QLocale())
    {
        qputenv("TZ", zone);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    }
    ~PinnedZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        QLocale::setDefault(m_locale);
    }
    PinnedZone(const PinnedZone&) = delete;
    PinnedZone& operator=(const PinnedZone&) = delete;

private:
    bool m_hadZone;
    QByteArray m_zone;
    QLocale m_locale;
};

// A moment by its wall-clock time in `calendar`.
inline Date wall(const Calendar& calendar, int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return *calendar.date(year, month, day, hour, minute, second);
}

inline WorkTask makeTask(WorkTaskStatus status, Date createdAt, std::optional<Date> updatedAt = std::nullopt)
{
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = WorkSessionID::random();
    task.status = status;
    task.executor = JobExecutor::agent();
    task.createdAt = createdAt;
    task.updatedAt = updatedAt.value_or(createdAt);
    return task;
}

inline WorkTask makeRun(const WorkTask& of, WorkTaskStatus status, std::optional<Date> occurrence, Date createdAt,
                        std::optional<Date> updatedAt = std::nullopt)
{
    WorkTask run = makeTask(status, createdAt, updatedAt);
    run.sessionID = of.sessionID;
    run.runOf = of.id;
    run.occurrence = occurrence;
    return run;
}

inline TaskSchedule recurring(ScheduleSpec spec, std::optional<QString> zone = std::nullopt)
{
    TaskSchedule schedule;
    schedule.recurrence = std::move(spec);
    schedule.timeZoneID = std::move(zone);
    return schedule;
}

} // namespace quillmar::calendar::tests
