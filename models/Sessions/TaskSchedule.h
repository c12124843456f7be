#pragma once
// When a work task runs: a single instant, a repeating rule, and the time zone that goes with
// them. A recurrence that cannot be read (an unknown rule, a malformed payload) leaves the
// schedule without one instead of failing the task.

#include "models/Coding/Hashing.h"
#include "models/Automation/ScheduleSpec.h"

#include <QString>

#include <optional>

namespace quillmar {

struct TaskSchedule {
    std::optional<Date> at;
    std::optional<ScheduleSpec> recurrence;
    std::optional<QString> timeZoneID;

    // Neither an instant nor a rule (the time zone is not looked at).
    [[nodiscard]] bool isEmpty() const { return !at && !recurrence; }
    [[nodiscard]] bool isRecurring() const { return recurrence.has_value(); }

    void encode(JsonObjectWriter& out) const;
    static TaskSchedule decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(TaskSchedule, at, recurrence, timeZoneID)
};

} // namespace quillmar
