#pragma once
// Small records for the fact pack's tests: identifiers from a number (its first eight
// hexadecimal digits), and workers, tasks, sessions and events with only what the pack reads.

#include "models/Brief/FactPackInput.h"

#include <QLocale>

namespace quillmar::tests::factpack {

// 2026-03-02 09:30:00 UTC: 10:30 in Berlin.
inline const Date kNow = Date::fromUnixSeconds(1772443800);

inline Date minutesAgo(double minutes)
{
    return kNow.addingSeconds(-minutes * 60);
}

// "0000000n-..." with `tail` in the last group, so that two ids may share their first digits.
inline QUuid uuid(quint32 head, quint32 tail = 0)
{
    return QUuid(QStringLiteral("%1-0000-4000-8000-%2").arg(head, 8, 16, QChar(u'0')).arg(tail, 12, 16, QChar(u'0')));
}

inline Worker worker(const QString& name, WorkerStatus status, quint32 id, quint32 tail = 0)
{
    Worker made;
    made.id = WorkerID(uuid(id, tail));
    made.name = name;
    made.status = status;
    made.runtime = QStringLiteral("claude");
    return made;
}

inline WorkTask task(const QString& name, WorkTaskStatus status, quint32 id, Date updatedAt = kNow,
                     std::optional<TaskSchedule> schedule = std::nullopt)
{
    WorkTask made;
    made.id = WorkTaskID(uuid(id));
    made.name = name;
    made.status = status;
    made.updatedAt = updatedAt;
    made.schedule = std::move(schedule);
    return made;
}

inline TaskSchedule at(Date when)
{
    return TaskSchedule{when, std::nullopt, std::nullopt};
}

inline TaskSchedule every(ScheduleSpec rule, std::optional<QString> zone = std::nullopt, std::optional<Date> when = {})
{
    return TaskSchedule{when, std::move(rule), std::move(zone)};
}

inline WorkSession session(const QString& name, WorkSessionStatus status, quint32 id, Date updatedAt = kNow)
{
    WorkSession made;
    made.id = WorkSessionID(uuid(id));
    made.name = name;
    made.status = status;
    made.updatedAt = updatedAt;
    return made;
}

inline WorkerEvent event(quint32 workerID, WorkerEventKind kind, Date timestamp)
{
    WorkerEvent made;
    made.id = QUuid::createUuid();
    made.workerID = WorkerID(uuid(workerID));
    made.kind = std::move(kind);
    made.timestamp = timestamp;
    return made;
}

inline FactPack::Input emptyInput()
{
    FactPack::Input input;
    input.now = kNow;
    input.timeZone = QTimeZone("Europe/Berlin");
    return input;
}

// The locale pinned to US English for a test's life.
class EnglishLocale {
public:
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(m_before); }
    EnglishLocale(const EnglishLocale&) = delete;
    EnglishLocale& operator=(const EnglishLocale&) = delete;

private:
    QLocale m_before;
};

} // namespace quillmar::tests::factpack
