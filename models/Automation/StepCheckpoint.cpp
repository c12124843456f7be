/*
 * Writes a step checkpoint as a JSON object and reads it back under the same three keys, where
 * only the note may be missing.
 */
#include "models/Automation/StepCheckpoint.h"


namespace quillmar {

void StepCheckpoint::encode(JsonObjectWriter& out) const
{
    out.write(u"step", step);
    out.write(u"at", at);
    out.write(u"note", note);
}

StepCheckpoint StepCheckpoint::decode(const JsonObjectReader& in)
{
    StepCheckpoint checkpoint;
    checkpoint.step = in.required<QString>(u"step");
    checkpoint.at = in.required<Date>(u"at");
    checkpoint.note = in.optional<QString>(u"note");
    return checkpoint;
}


} // namespace quillmar
