/*
 * Maps a worker's placement, identifier and status to the parts of its character by stateless
 * lookups, gathered into one value by `init`. Face and animation read the same status and the same
 * elapsed-time helper, so their timed cases change together. The check on the avatar symbol and
 * the check on the palette stand apart: `init` consults neither, so a caller has to ask them
 * itself.
 */
#include "QuillmarUI/Workers/WorkerCharacter.h"

#include "QuillmarUI/Tokens/QMPalette.h"
#include "models/Workers/Worker.h"

#include <QByteArray>

#include <array>

namespace quillmar::ui {

namespace {

// Within this many seconds of entering idle a worker is still pleased with itself.
constexpr double kFreshIdleSeconds = 120;
// Past this many seconds of waiting a worker grows cross.
constexpr double kLongWaitSeconds = 300;

// An unknown start stays distinct from zero seconds: zero counts as freshly idle, unknown does
// not.
std::optional<double> elapsed(std::optional<Date> since, Date now)
{
    if (!since)
        return std::nullopt;
    return now.secondsSince(*since);
}

} // namespace

WorkerCharacter WorkerCharacter::init(const Worker& worker, const WorkerPlacementFacts& facts)
{
    // A placeholder: with no start time given, `elapsed` returns before it reads `now`, so this
    // date cannot affect the result.
    const Date now = Date::fromUnixSeconds(0);
    // Filled by position, so the order here must follow the order of the struct's members.
    return {shapeFor(WorkerPlacementRead::placement(worker, facts)), colorFor(worker.id.rawValue()),
            expressionFor(worker.status, std::nullopt, now), actionFor(worker.status, std::nullopt, now),
            worker.status == WorkerStatus::offline};
}

WorkerCharacter::ShapeId WorkerCharacter::shapeFor(AvatarPlacement placement)
{
    switch (placement) {
    case AvatarPlacement::mac:
        return ShapeId::squircle;
    case AvatarPlacement::sandbox:
        return ShapeId::galet;
    case AvatarPlacement::cloud:
        return ShapeId::nuage;
    case AvatarPlacement::phone:
        return ShapeId::goutte;
    }
    return ShapeId::squircle;
}

WorkerCharacter::ColorId WorkerCharacter::colorFor(const QUuid& id)
{
    // The order is part of the result: moving an entry recolours existing workers. The size must
    // stay 8 to match the mask below.
    static constexpr std::array<ColorId, 8> kColors{ColorId::rouge,     ColorId::orange, ColorId::ambre,  ColorId::vert,
                                                    ColorId::turquoise, ColorId::bleu,   ColorId::violet, ColorId::rose};
    const QByteArray bytes = id.toRfc4122();
    const auto byte = [&](int i) { return unsigned(quint8(bytes.at(i))); };
    // Unsigned subtraction wraps modulo 2^32, a multiple of 8, so the low three bits are still a
    // valid index when the sum is negative. Bytes 16, 3, 5 give 5 - 16 - 3 = -14, which masks to
    // 2: `ambre`.
    return kColors[(byte(2) - byte(0) - byte(1)) & 7U];
}

WorkerCharacter::ExpressionId WorkerCharacter::expressionFor(WorkerStatus status, std::optional<Date> since, Date now)
{
    const std::optional<double> seconds = elapsed(since, now);
    // Strictly more: at exactly 300 seconds a waiting worker is still surprised or confused. An
    // unknown time never counts as long.
    const bool longWait = seconds && *seconds > kLongWaitSeconds;
    switch (status) {
    case WorkerStatus::idle:
        // Must come before the dereference below, which needs a known time.
        if (!seconds)
            return ExpressionId::timide;
        return *seconds <= kFreshIdleSeconds ? ExpressionId::heureux : ExpressionId::neutre;
    case WorkerStatus::working:
    case WorkerStatus::deploying:
        return ExpressionId::attentif;
    case WorkerStatus::searching:
        return ExpressionId::curieux;
    case WorkerStatus::reviewing:
        return ExpressionId::mefiant;
    case WorkerStatus::waitingApproval:
        return longWait ? ExpressionId::colere : ExpressionId::surpris;
    case WorkerStatus::waitingClarification:
        return longWait ? ExpressionId::colere : ExpressionId::confus;
    case WorkerStatus::paused:
        return ExpressionId::blase;
    case WorkerStatus::offline:
        return ExpressionId::somnolent;
    case WorkerStatus::error:
        return ExpressionId::effraye;
    }
    return ExpressionId::neutre;
}

WorkerCharacter::Action WorkerCharacter::actionFor(WorkerStatus status, std::optional<Date> since, Date now)
{
    switch (status) {
    case WorkerStatus::idle: {
        const std::optional<double> seconds = elapsed(since, now);
        // The same inclusive limit as in `expressionFor`, so the jump goes with the pleased face:
        // both hold at 120 seconds and neither at 121.
        if (seconds && *seconds <= kFreshIdleSeconds)
            return {StateId::jump, StateId::idle};
        return {StateId::idle, std::nullopt};
    }
    case WorkerStatus::working:
        return {StateId::thinking, std::nullopt};
    case WorkerStatus::searching:
        return {StateId::orbit, std::nullopt};
    case WorkerStatus::deploying:
        return {StateId::play, StateId::idle};
    case WorkerStatus::waitingApproval:
        return {StateId::alert, StateId::wide};
    case WorkerStatus::waitingClarification:
        return {StateId::notify, std::nullopt};
    case WorkerStatus::error:
        // Ends on `exclaim`, which is also what `stillState` gives for a burst, so animated and
        // still drawings settle on the same sign.
        return {StateId::burst, StateId::exclaim};
    case WorkerStatus::reviewing:
    case WorkerStatus::paused:
    case WorkerStatus::offline:
        break;
    }
    return {StateId::idle, std::nullopt};
}

const QSet<QString>& WorkerCharacter::avatarSymbols()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QSet<QString> symbols{QStringLiteral("person.crop.circle"), QStringLiteral("sparkle"),
                                       QStringLiteral("shippingbox")};
    return symbols;
}

bool WorkerCharacter::usesCharacter(const Worker& worker)
{
    return avatarSymbols().contains(worker.avatarSymbol);
}

bool WorkerCharacter::isEnabled()
{
    return QMTheme::isAura();
}

} // namespace quillmar::ui
