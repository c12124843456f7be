#pragma once
// What a worker did, as the plain sentences of its journal pages: one line per event, the
// history grouped into one section per task, and the status block of the task in hand. Pure
// functions of their arguments.

#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerTask.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::knowledge {

class QKFJournal {
public:
    using Section = QKFFormat::Section;

    // One short sentence for the event kind. A fraction shows as a whole percentage rounded
    // half away from zero, or "?%" when it is no finite number or too large to be one.
    [[nodiscard]] static QString eventLine(const WorkerEventKind& kind);
    // One section per task (by its first event, ties by task id text), the events without a
    // task last under "General"; no sections without events.
    [[nodiscard]] static QList<Section> historySections(const QList<WorkerEvent>& events);
    // "Status" idle without a task; otherwise "Task", "Status" and (with events) "Recent
    // Activity" holding the five latest events, oldest first.
    [[nodiscard]] static QList<Section> statusSections(const std::optional<WorkerTask>& task,
                                                       const QList<WorkerEvent>& events);
};

} // namespace quillmar::knowledge
