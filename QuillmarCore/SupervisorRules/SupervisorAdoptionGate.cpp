/*
 * Compares a runtime's SDK version with the minimum that an action needs and returns either
 * nothing, meaning go ahead, or a refusal value. The refusal carries the numbers or the machine id
 * that its sentence prints, so `description` needs no further lookup. The manifest overloads only
 * unwrap the version, which keeps each threshold in one place.
 */
#include "QuillmarCore/SupervisorRules/SupervisorAdoptionGate.h"

#include "models/Workers/RuntimeManifest.h"

namespace quillmar::supervisorrules::SupervisorAdoptionGate {

HandoverRefusal HandoverRefusal::shimCannotRepin(qint64 advertised, qint64 required)
{
    return {ShimCannotRepin{advertised, required}};
}
HandoverRefusal HandoverRefusal::unknownTarget(QString machineID) { return {UnknownTarget{std::move(machineID)}}; }
HandoverRefusal HandoverRefusal::notHeldHere() { return {NotHeldHere{}}; }
HandoverRefusal HandoverRefusal::targetIsSelf() { return {TargetIsSelf{}}; }

// The base class is initialised before `m_refusal`, so the index and the sentence are read before
// the refusal is moved from. The error code is the variant index, 0 for ShimCannotRepin up to 3
// for TargetIsSelf, so reordering the alternatives of `Value` renumbers the codes.
HandoverError::HandoverError(HandoverRefusal refusal)
    : Error(static_cast<int>(refusal.value.index()), description(refusal)), m_refusal(std::move(refusal))
{
}

QString description(const Refusal& refusal)
{
    return QStringLiteral("This worker's runtime speaks Quillmar SDK v") + QString::number(refusal.advertised)
           + QStringLiteral("; a supervisor needs v") + QString::number(refusal.required)
           + QStringLiteral(" or newer, because it signs its frames as `supervisor` and an older runtime rejects "
                            "that word as malformed. Rebuild the worker's image (the content-version auto-rebuild "
                            "picks the vocabulary up), or let the companion's computer keep authority for this worker.");
}

QString description(const HandoverRefusal& refusal)
{
    if (const auto* r = std::get_if<HandoverRefusal::ShimCannotRepin>(&refusal.value)) {
        return QStringLiteral("This worker's runtime speaks Quillmar SDK v") + QString::number(r->advertised)
               + QStringLiteral("; moving authority needs v") + QString::number(r->required)
               + QStringLiteral(" or newer, because re-pinning is a frame an older runtime answers with "
                                "`unknownFrameType`. Rebuild the worker's image, or leave authority where it is.");
    }
    if (const auto* r = std::get_if<HandoverRefusal::UnknownTarget>(&refusal.value)) {
        return QStringLiteral("No machine with id ") + r->machineID
               + QStringLiteral(" is known here \u2014 a handover names a machine this authority has already "
                                "pinned, never an address.");
    }
    if (std::holds_alternative<HandoverRefusal::NotHeldHere>(refusal.value))
        return QStringLiteral("This machine does not hold that worker's authority end, so it has nothing to hand over.");
    // TargetIsSelf is what remains here. A new alternative needs its own branch above, or it would
    // be given this sentence.
    return QStringLiteral("Authority is already held here.");
}

std::optional<Refusal> adoptionRefusal(WorkerChannelRole holder, qint64 sdkVersion)
{
    // A supervisor at version 1 is refused with {1, 2} and at version 2 is let through; a `mac` or
    // `worker` holder passes even at version 0.
    if (holder != WorkerChannelRole::supervisor || sdkVersion >= supervisorVocabularySDK)
        return std::nullopt;
    return Refusal{sdkVersion, supervisorVocabularySDK};
}

std::optional<Refusal> adoptionRefusal(WorkerChannelRole holder, const RuntimeManifest& manifest)
{
    return adoptionRefusal(holder, manifest.sdkVersion);
}

std::optional<HandoverRefusal> repinRefusal(qint64 sdkVersion)
{
    // Zero and negative versions count as too old and are reported as given: -1 yields {-1, 3}.
    if (sdkVersion >= repinSDK)
        return std::nullopt;
    return HandoverRefusal::shimCannotRepin(sdkVersion, repinSDK);
}

std::optional<HandoverRefusal> repinRefusal(const RuntimeManifest& manifest) { return repinRefusal(manifest.sdkVersion); }

} // namespace quillmar::supervisorrules::SupervisorAdoptionGate
