/*
 * Turns a head gaze into the flat screen placement of two eyes, and a time into how open the eyes
 * are. For placement, one rotation matrix is built from the three angles and applied to each eye's
 * position and axes, and the picture simply drops z. For blinking, a list of start times is
 * generated once from a fixed seed, and each query looks for a blink covering its time. The two
 * halves share no state.
 */
#include "QuillmarUI/Character/EyePose.h"

#include "QuillmarUI/Character/SeededDraw.h"

#include <array>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

constexpr double kBlinkLength = 0.18;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

// With column vectors the right-hand matrix acts first, so the argument order matters.
Matrix product(const Matrix& left, const Matrix& right)
{
    Matrix out{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            for (int k = 0; k < 3; ++k)
                out[row][column] += left[row][k] * right[k][column];
        }
    }
    return out;
}

Vector apply(const Matrix& m, const Vector& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Before the head turns, the eye sits `phi` radians around the vertical axis. Its outward normal
// gives position and depth, its two tangents the screen axes. With no rotation, radius 1 and phi
// at 30 degrees, x is 0.5 while the horizontal axis and depth are both 0.866, so the eye looks
// narrower towards the side.
EyePose eyeAt(const Matrix& head, double radius, double phi)
{
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const Vector normal = apply(head, {sinPhi, 0, cosPhi});
    const Vector horizontal = apply(head, {cosPhi, 0, -sinPhi});
    const Vector vertical = apply(head, {0, 1, 0});
    return {radius * normal[0], radius * normal[1], horizontal[0], horizontal[1], vertical[0], vertical[1], normal[2]};
}

} // namespace

std::pair<EyePose, EyePose> EyePose::pair(const HeadGaze& gaze, double radius, double split)
{
    const double yaw = radians(gaze.yaw);
    const double pitch = radians(gaze.pitch);
    const double roll = radians(gaze.roll);
    const double cosYaw = std::cos(yaw), sinYaw = std::sin(yaw);
    const double cosPitch = std::cos(pitch), sinPitch = std::sin(pitch);
    const double cosRoll = std::cos(roll), sinRoll = std::sin(roll);
    const Matrix ry{{{cosYaw, 0, sinYaw}, {0, 1, 0}, {-sinYaw, 0, cosYaw}}};
    const Matrix rx{{{1, 0, 0}, {0, cosPitch, -sinPitch}, {0, sinPitch, cosPitch}}};
    const Matrix rz{{{cosRoll, -sinRoll, 0}, {sinRoll, cosRoll, 0}, {0, 0, 1}}};
    // Acts as roll, then pitch, then yaw. Screen y grows downwards, so a positive pitch gives the
    // forward normal a negative y and the face looks up.
    const Matrix head = product(ry, product(rx, rz));
    return {eyeAt(head, radius, radians(-split)), eyeAt(head, radius, radians(split))};
}

const QList<double>& blinkTimes()
{
    static const QList<double> times = [] {
        QList<double> built;
        std::uint32_t draw = 0;
        double x = 1.4;
        while (x < 900) {
            built.append(x);
            // Each draw has its own statement and number, which fixes the schedule; an extra draw
            // would shift every later blink. A draw of 0.5 gives a gap of 3.25 s.
            x += 1.9 + 2.7 * seededDraw(0x5EED, ++draw);
            // A second blink right after the first, now and then.
            if (seededDraw(0x5EED, ++draw) < 0.18) {
                built.append(x);
                // Longer than the 0.18 s blink, so the first has reopened before the second
                // starts.
                x += 0.24;
            }
        }
        return built;
    }();
    return times;
}

double blinkOpenness(double t)
{
    // Relies on ascending start times to stop early. For a blink at 1.4 s and t = 1.49, k is 0.5
    // and openness is 0.05 / 0.55, about 0.09. Past the last blink the eyes stay open.
    for (const double start : blinkTimes()) {
        if (start > t)
            break;
        const double k = (t - start) / kBlinkLength;
        if (k >= 0 && k <= 1)
            return k < 0.45 ? 1 - k / 0.45 : (k - 0.45) / 0.55;
    }
    return 1;
}

} // namespace quillmar::ui::character
