#pragma once
// What a character left alone plays: a fixed sequence of animation states, each after a rest in
// `idle`, over and over. Durations are the states' own (`StateDef::table`).

#include "QuillmarUI/Character/AnimationStates.h"

#include <QList>

#include <optional>

namespace quillmar::ui::character {

struct PindleRepertoire {
    // Played in order, each once per cycle (a state may appear several times).
    QList<StateId> states;
    // Seconds of rest before each state.
    double gap = 0;

    friend bool operator==(const PindleRepertoire&, const PindleRepertoire&) = default;

    // Seconds of one cycle: a rest and the state's duration for each state.
    [[nodiscard]] double cycleLength() const;
    // The state showing at clock time `t` seconds (periodic, negative times included); a time
    // at the very end of a state's slot is in the following rest. None without states or when
    // the cycle has no length.
    [[nodiscard]] std::optional<StateId> state(double t) const;
    // Seconds from the cycle start to 0.35 s into the first burst; none without a burst.
    [[nodiscard]] std::optional<double> burstTime() const;
    // The position in a ring of `count` colours at clock time `t`: one step at each burst
    // time, 0 through the cycle length before the first; 0 when `count` ≤ 0, without a burst
    // or without a cycle length.
    [[nodiscard]] int burstIndex(int count, double t) const;
};

} // namespace quillmar::ui::character
