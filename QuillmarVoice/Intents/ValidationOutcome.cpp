/*
 * Writes and reads the payload of each validation outcome. Bound and Clarify nest a whole object
 * under "_0", whereas Failed stores its sentence under "reason"; these keys are part of the coded
 * form, so changing one makes existing data unreadable.
 */
#include "QuillmarVoice/Intents/ValidationOutcome.h"

namespace quillmar::voice {

void ValidationOutcome::Bound::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", intent);
}

ValidationOutcome::Bound ValidationOutcome::Bound::decode(const JsonObjectReader& in)
{
    return Bound{in.required<ValidatedIntent>(u"_0")};
}

void ValidationOutcome::Clarify::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", clarification);
}

ValidationOutcome::Clarify ValidationOutcome::Clarify::decode(const JsonObjectReader& in)
{
    return Clarify{in.required<PendingClarification>(u"_0")};
}

void ValidationOutcome::Failed::encode(JsonObjectWriter& out) const
{
    out.write(u"reason", reason);
}

ValidationOutcome::Failed ValidationOutcome::Failed::decode(const JsonObjectReader& in)
{
    return Failed{in.required<QString>(u"reason")};
}

} // namespace quillmar::voice
