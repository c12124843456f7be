#pragma once
// The thirteen animation states a character is always in one of: each is a choreography, a pure
// function from the seconds spent in the state to a `Pose`, with the few numbers that tell the
// engine how long it lasts, how fast to blend into it and whether the character's own body and
// face replace the pose's. The tables and the outlines the poses share are built once on first
// use and read-only afterwards, safe to read from any thread.

#include "QuillmarUI/Character/BotExpression.h"
#include "QuillmarUI/Character/PindleDecor.h"
#include "QuillmarUI/Character/Silhouette.h"

#include <QHash>
#include <QList>

#include <optional>
#include <utility>

namespace quillmar::ui::character {

QUILLMAR_ENUM(StateId, idle, thinking, wink, wide, alert, notify, exclaim, burst, comet, play, orbit, swirl, jump)

[[nodiscard]] inline size_t qHash(StateId id, size_t seed = 0) noexcept
{
    return ::qHash(int(id), seed);
}

// The notification badge: the direction from the body centre along which the engine puts it on
// the rim, its radius and the radius of the paper-coloured ring cut around it.
struct NotifBadge {
    double x = 0;
    double y = 0;
    double r = 0;
    double notch = 0;

    friend bool operator==(const NotifBadge&, const NotifBadge&) = default;
};

// One frame of a choreography. Lengths are in nominal body radii (1 = the round body's radius),
// negative y is up. A default-constructed pose is the default pose: the round body at the
// origin, the `neutre` face, fully opaque, undecorated.
struct Pose {
    Silhouette sil{roundRadii()};
    // Offset of the whole character (body, face, dots).
    double offX = 0;
    double offY = 0;
    HeadGaze gaze = BotExpression::table(BotExpression::Id::neutre).gaze;
    double split = BotExpression::table(BotExpression::Id::neutre).split;
    std::pair<EyeCfg, EyeCfg> eyes = BotExpression::table(BotExpression::Id::neutre).eyes;
    double eyeAlpha = 1;
    double bodyAlpha = 1;
    QList<DotRender> dots;
    QList<ArcSpec> arcs;
    std::optional<NotifBadge> notif;
    // The dots are painted behind the body instead of in front.
    bool dotsBehind = false;

    friend bool operator==(const Pose&, const Pose&) = default;

    // The 64 radii of 1.0 of the round body (one shared list).
    [[nodiscard]] static const QList<double>& roundRadii();
    // From `a` (p = 0) to `b` (p = 1): numbers and silhouette blended, the dots and rings of both
    // faded across (rings renamed with "a" and "b"), the badge and dot layer switching at one half.
    [[nodiscard]] static Pose lerp(const Pose& a, const Pose& b, double p);
};

struct StateDef {
    using PoseFunction = Pose (*)(double t);

    StateId id = StateId::idle;
    // Seconds; a repertoire plays the state this long.
    double duration = 0;
    // Seconds after which an action's follow-up state may replace this one; `duration` when absent.
    std::optional<double> minDuration;
    // Seconds over which the engine blends from the departing pose into this state.
    double morph = 0;
    // The engine starts a blink when the state begins.
    bool blinkIn = false;
    // The character's own (blended) shape profile replaces the pose's radii; the pose's turn,
    // centre, scales and offsets still apply.
    bool baseBody = false;
    // The character's own (blended) expression replaces the pose's gaze, split and eyes.
    bool baseFace = false;
    // The choreography at t ≥ 0 seconds since the state began; past `duration` it keeps
    // returning the end of its motion (thinking keeps pulsing, alert keeps its wobble).
    PoseFunction pose = nullptr;

    // The thirteen definitions, one per state.
    [[nodiscard]] static const QHash<StateId, StateDef>& table();
    // The second of each choreography shown when the character is drawn still.
    [[nodiscard]] static const QHash<StateId, double>& restTimes();
};

} // namespace quillmar::ui::character
