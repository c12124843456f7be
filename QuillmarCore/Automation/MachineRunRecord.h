#pragma once
// The persisted state of one workflow machine run that has not ended: what the engine needs
// to resume it by replaying its journal after a restart.
//
// JSON: one object with all eight fields under their names; the decoder refuses a record
// that lacks any of them, holds a null or a value of the wrong type.

#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Date.h"
#include "models/Workflow/WorkflowRunState.h"

#include <QList>
#include <QString>

namespace quillmar::automation {

struct MachineRunRecord {
    // The id of the run record the machine run belongs to.
    QString id;
    QString automationID;
    QString machineID;
    // The content hash of the definition the run started with.
    QString machineHash;
    AutomationEvent event;
    QList<WorkflowJournalEntry> journal;
    Date startedAt;
    // From entering a state until the next event is journalled or the run waits for a person.
    bool dispatchPending = false;

    void encode(JsonObjectWriter& out) const;
    static MachineRunRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MachineRunRecord, id, automationID, machineID, machineHash, event, journal, startedAt,
                           dispatchPending)
};

} // namespace quillmar::automation
