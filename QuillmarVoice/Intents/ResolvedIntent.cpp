/*
 * Writes and reads the JSON members of the voice intent types and finds the worker a resolved
 * intent names. Encode and decode come in pairs that share their member names as string literals,
 * so a name changed in one must change in the other or written data no longer reads back.
 */
#include "QuillmarVoice/Intents/ResolvedIntent.h"

namespace quillmar::voice {

void WorkerRef::encode(JsonObjectWriter& out) const
{
    out.write(u"spokenName", spokenName);
}

WorkerRef WorkerRef::decode(const JsonObjectReader& in)
{
    // The values fill the struct by position, so they must follow the declared order of its
    // fields.
    return WorkerRef{in.required<QString>(u"spokenName")};
}

void WorkerSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"spokenName", spokenName);
}

WorkerSummary WorkerSummary::decode(const JsonObjectReader& in)
{
    return WorkerSummary{in.required<WorkerID>(u"id"), in.required<QString>(u"spokenName")};
}

void VoiceContext::encode(JsonObjectWriter& out) const
{
    out.write(u"activeWorkerID", activeWorkerID);
}

VoiceContext VoiceContext::decode(const JsonObjectReader& in)
{
    return VoiceContext{in.optional<WorkerID>(u"activeWorkerID")};
}

void ResolvedIntent::Freeform::encode(JsonObjectWriter& out) const
{
    out.write(u"prompt", prompt);
    out.write(u"worker", worker);
}

ResolvedIntent::Freeform ResolvedIntent::Freeform::decode(const JsonObjectReader& in)
{
    return Freeform{in.required<QString>(u"prompt"), in.optional<WorkerRef>(u"worker")};
}

std::optional<WorkerRef> ResolvedIntent::worker() const
{
    return std::visit(
        [](const auto& payload) -> std::optional<WorkerRef> {
            // Tested at compile time for each alternative of the variant: the ten worker cases and
            // Freeform have a `worker` member, Unsupported and Unclear give none. A new case with
            // a member of that name is covered without a change here.
            if constexpr (requires { payload.worker; })
                return payload.worker;
            else
                return std::nullopt;
        },
        value);
}

void ResolutionResult::encode(JsonObjectWriter& out) const
{
    out.write(u"intent", intent);
    out.write(u"source", source);
    out.write(u"advisoryConfidence", advisoryConfidence);
}

ResolutionResult ResolutionResult::decode(const JsonObjectReader& in)
{
    return ResolutionResult{in.required<ResolvedIntent>(u"intent"), in.required<ResolverSource>(u"source"),
                            in.optional<double>(u"advisoryConfidence")};
}

} // namespace quillmar::voice
