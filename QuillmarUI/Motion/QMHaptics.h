#pragma once
// Tactile feedback for semantic events. This desktop has no haptic output: `play` keeps the
// limit of one feedback per semantic every 2 s (on the environment's continuous clock, so a
// clock set back silences nothing) and produces nothing.

namespace quillmar::ui {

class QMEnvironment;

namespace QMHaptics {

enum class Semantic { safeEvent, warning, critical, success, switchEvent };

inline constexpr double kMinimumGapSeconds = 2.0;

// Asks for feedback; main thread only. Never fails.
void play(QMEnvironment& environment, Semantic semantic);

} // namespace QMHaptics

} // namespace quillmar::ui
