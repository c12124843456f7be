#pragma once
// What a character's face expresses: where the head looks, how far apart the eyes sit and the
// size, openness and tilt of each eye, and the fixed catalogue of sixteen named expressions
// (built once on first use, read-only afterwards, safe to read from any thread).

#include "models/Coding/Coding.h"

#include <utility>

namespace quillmar::ui::character {

// Degrees. Positive yaw turns the face towards the right of the picture, positive pitch lifts
// it, positive roll tilts it clockwise on screen.
struct HeadGaze {
    double yaw = 0;
    double pitch = 0;
    double roll = 0;

    friend bool operator==(const HeadGaze&, const HeadGaze&) = default;
};

// One eye in unit space (1 = body radius); `open` 1 is fully open, `tilt` in degrees.
struct EyeCfg {
    double w = 0;
    double h = 0;
    double open = 1;
    double tilt = 0;

    friend bool operator==(const EyeCfg&, const EyeCfg&) = default;
};

struct BotExpression {
    QUILLMAR_NESTED_ENUM(Id, neutre, attentif, surpris, excite, heureux, hilare, colere, triste, effraye, mefiant,
                         confus, curieux, fier, timide, blase, somnolent)

    // For a blend: the target's.
    Id id = Id::neutre;
    HeadGaze gaze;
    // Degrees by which each eye sits off the face's centre line, around the head's vertical axis.
    double split = 0;
    // The eye on the left of the picture, then the one on the right.
    std::pair<EyeCfg, EyeCfg> eyes;

    friend bool operator==(const BotExpression&, const BotExpression&) = default;

    // The catalogue entry of `id`.
    [[nodiscard]] static const BotExpression& table(Id id);
    // B's identifier; every number from A (p = 0) to B (p = 1), unclamped and unwrapped.
    [[nodiscard]] static BotExpression lerp(const BotExpression& a, const BotExpression& b, double p);
};

} // namespace quillmar::ui::character
