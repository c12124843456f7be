/*
 * Answers questions about a repeating cycle directly from the clock time, with no playback state
 * kept between calls. `cycleLength` sets the period, `state` walks the rest-then-play slots within
 * it, and `burstIndex` counts cycles from the moment `burstTime` finds.
 */
#include "QuillmarUI/Character/PindleRepertoire.h"

#include <cmath>

namespace quillmar::ui::character {

namespace {

double durationOf(StateId state)
{
    return StateDef::table().value(state).duration;
}

} // namespace

double PindleRepertoire::cycleLength() const
{
    double length = double(states.size()) * gap;
    for (const StateId state : states)
        length += durationOf(state);
    return length;
}

std::optional<StateId> PindleRepertoire::state(double t) const
{
    const double length = cycleLength();
    if (states.isEmpty() || !(length > 0))
        return std::nullopt;
    double e = std::fmod(t, length);
    if (e < 0)
        e += length;
    for (const StateId state : states) {
        if (e < gap)
            return StateId::idle;
        const double duration = durationOf(state);
        if (e - gap < duration)
            return state;
        e -= gap + duration;
    }
    // Reached when rounding in the subtractions runs past the last slot, or when an infinite `t`
    // has become NaN, which fails each comparison above.
    return StateId::idle;
}

std::optional<double> PindleRepertoire::burstTime() const
{
    double elapsed = 0;
    for (const StateId state : states) {
        const double start = elapsed + gap;
        if (state == StateId::burst)
            return start + 0.35;
        elapsed = start + durationOf(state);
    }
    return std::nullopt;
}

int PindleRepertoire::burstIndex(int count, double t) const
{
    if (count <= 0)
        return 0;
    const std::optional<double> first = burstTime();
    const double length = cycleLength();
    if (!first || !(length > 0))
        return 0;
    // `trunc` rounds towards zero, so the extra 1 separates the cycle after the first burst from
    // the one before it. With a 5 s cycle, a burst time of 2.35 and `count` 3: t = 2.35 gives 1, t
    // = 0 gives 0, t = -3 gives -1, wrapped to 2.
    const double cycles = std::trunc((t - *first) / length) + (t >= *first ? 1 : 0);
    // Kept in floating point: a clock far out would overflow an integer.
    const double index = std::fmod(cycles, double(count));
    if (!std::isfinite(index))
        return 0;
    return int(index < 0 ? index + count : index);
}

} // namespace quillmar::ui::character
