#pragma once
// The two eyes placed as if painted on a sphere that turns with the head gaze, and the rig's
// idle blinking: one seeded schedule of blink instants shared by every character (built once
// on first use, read-only afterwards) and the openness curve of one 0.18 s blink.

#include "QuillmarUI/Character/BotExpression.h"

#include <QList>

#include <utility>

namespace quillmar::ui::character {

struct EyePose {
    // Eye centre relative to the face centre, already multiplied by the sphere radius.
    double x = 0;
    double y = 0;
    // Screen image of the eye's horizontal axis.
    double a = 1;
    double b = 0;
    // Screen image of the eye's vertical axis.
    double c = 0;
    double d = 1;
    // Facing: 1 towards the viewer, 0 edge-on, negative turned away.
    double depth = 1;

    friend bool operator==(const EyePose&, const EyePose&) = default;

    // The eye on the left of the picture, then the one on the right, on a sphere of radius
    // `radius` turned by Ry(yaw)·Rx(pitch)·Rz(roll), each eye `split` degrees off the centre line.
    [[nodiscard]] static std::pair<EyePose, EyePose> pair(const HeadGaze& gaze, double radius, double split);
};

// The blink start instants in seconds, from 1.4 s to just above 900 s.
[[nodiscard]] const QList<double>& blinkTimes();
// The eyes' openness at `t` seconds: 1 outside a blink, down to 0 over 81 ms and back over 99 ms.
[[nodiscard]] double blinkOpenness(double t);

} // namespace quillmar::ui::character
