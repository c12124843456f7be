/*
 * Writes a machine run to JSON and reads it back, with both directions spelling the same eight
 * keys by hand, so a renamed key has to change in both.
 */
#include "QuillmarCore/Automation/MachineRunRecord.h"

namespace quillmar::automation {

void MachineRunRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"automationID", automationID);
    out.write(u"machineID", machineID);
    out.write(u"machineHash", machineHash);
    out.write(u"event", event);
    out.write(u"journal", journal);
    out.write(u"startedAt", startedAt);
    out.write(u"dispatchPending", dispatchPending);
}

// No field has a fallback here: once another required one is added, records stored before it no
// longer decode.
MachineRunRecord MachineRunRecord::decode(const JsonObjectReader& in)
{
    MachineRunRecord record;
    record.id = in.required<QString>(u"id");
    record.automationID = in.required<QString>(u"automationID");
    record.machineID = in.required<QString>(u"machineID");
    record.machineHash = in.required<QString>(u"machineHash");
    record.event = in.required<AutomationEvent>(u"event");
    record.journal = in.required<QList<WorkflowJournalEntry>>(u"journal");
    record.startedAt = in.required<Date>(u"startedAt");
    // Required despite the member's default, so a missing flag is never taken for false.
    record.dispatchPending = in.required<bool>(u"dispatchPending");
    return record;
}

} // namespace quillmar::automation
