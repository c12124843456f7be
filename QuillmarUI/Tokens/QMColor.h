#pragma once
// The design system's colour vocabulary: every colour the application paints is one of these
// tokens (or read from a hexadecimal accent text). Each token is one constant object shared by
// every view; `success` and `danger` are the very objects `riskSafe` and `negative`.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include "models/Workers/RiskLevel.h"
#include "models/Workers/WorkerStatus.h"

#include <QColor>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace quillmar::ui::QMColor {

// The same in every light palette and in every dark one.
inline constexpr QMColorToken positive = QMColorToken::lightDark(rgb(92, 154, 79), rgb(53, 208, 127));
inline constexpr QMColorToken info = QMColorToken::lightDark(rgb(62, 134, 192), rgb(76, 141, 255));
inline constexpr QMColorToken review = QMColorToken::lightDark(rgb(143, 121, 196), rgb(155, 123, 255));
inline constexpr QMColorToken caution = QMColorToken::lightDark(rgb(224, 163, 46), rgb(255, 178, 36));
inline constexpr QMColorToken attention = QMColorToken::lightDark(rgb(184, 122, 0), rgb(255, 178, 36));
inline constexpr QMColorToken negative = QMColorToken::lightDark(rgb(210, 96, 79), rgb(255, 93, 93));
inline constexpr QMColorToken critical = QMColorToken::lightDark(rgb(179, 38, 30), rgb(255, 133, 137));
inline constexpr QMColorToken riskSafe = QMColorToken::lightDark(rgb(92, 154, 79), rgb(53, 208, 127));
inline constexpr QMColorToken riskCaution = QMColorToken::lightDark(rgb(224, 163, 46), rgb(255, 178, 36));
inline constexpr QMColorToken idle = QMColorToken::lightDark(rgb(214, 205, 180), rgb(58, 64, 78));
inline constexpr QMColorToken muted = QMColorToken::lightDark(rgb(183, 174, 147), rgb(90, 97, 114));
inline constexpr QMColorToken mutedFaint = QMColorToken::lightDark(rgb(183, 174, 147, 0.65), rgb(90, 97, 114, 0.65));
inline constexpr QMColorToken raisedPaper = QMColorToken::lightDark(white(), rgb(34, 39, 54));

// Approvals, auto-approve verdicts and seals: the `riskSafe` object itself.
inline constexpr const QMColorToken& success = riskSafe;
// Stop, reject and delete actions and failing states: the `negative` object itself.
inline constexpr const QMColorToken& danger = negative;

// Per palette: warm, aura, auraDark, standard dark, standard light.
inline constexpr QMColorToken canvas(rgb(251, 244, 226), rgb(251, 250, 246), rgb(12, 14, 19), rgb(12, 14, 19),
                                     rgb(242, 242, 247));
inline constexpr QMColorToken paper(rgb(255, 253, 245), white(), rgb(20, 23, 31), rgb(20, 23, 31), white());
inline constexpr QMColorToken surface(rgb(243, 238, 220), rgb(244, 242, 234), rgb(27, 31, 42), rgb(27, 31, 42),
                                      rgb(239, 239, 244));
inline constexpr QMColorToken ink(rgb(46, 42, 32), rgb(43, 43, 41), rgb(237, 240, 247), rgb(237, 240, 247),
                                  rgb(28, 28, 30));
inline constexpr QMColorToken inkSecondary(rgb(122, 110, 86), rgb(73, 68, 68), rgb(154, 163, 180),
                                           rgb(154, 163, 180), rgb(108, 108, 112));
inline constexpr QMColorToken asciiInk(rgb(46, 42, 32), rgb(43, 43, 41), rgb(201, 207, 219), rgb(201, 207, 219),
                                       rgb(28, 28, 30));
inline constexpr QMColorToken accent(rgb(62, 134, 192), rgb(41, 106, 108), rgb(55, 194, 174), rgb(91, 124, 255),
                                     rgb(62, 134, 192));
inline constexpr QMColorToken hairline(rgb(78, 64, 38, 0.14), rgb(43, 43, 41, 0.10), white(0.12), white(0.12),
                                       rgb(60, 60, 67, 0.16));
inline constexpr QMColorToken canvasGlowTop(rgb(150, 200, 226, 0.45), rgb(216, 222, 230, 0.25),
                                            rgb(91, 124, 255, 0.10), rgb(91, 124, 255, 0.10),
                                            rgb(216, 222, 230, 0.25));
inline constexpr QMColorToken canvasGlowBottom(rgb(193, 220, 163, 0.34), rgb(230, 232, 238, 0.20),
                                               rgb(43, 200, 200, 0.06), rgb(43, 200, 200, 0.06),
                                               rgb(230, 232, 238, 0.20));
inline constexpr QMColorToken sheen(white(0.55), white(0.60), white(0.10), white(0.10), white(0.55));
// The worker character's "encre" colour: ink in the light palettes, cream in the dark ones.
inline constexpr QMColorToken encre(rgb(10, 10, 12), rgb(10, 10, 12), rgb(241, 239, 233), rgb(241, 239, 233),
                                    rgb(10, 10, 12));

// Avatar and worker tints, one value for the light palettes and one for the dark ones.
inline constexpr std::array<QMColorToken, 8> workerPalette = {
    QMColorToken::lightDark(rgb(91, 141, 239), rgb(127, 166, 255)),
    QMColorToken::lightDark(rgb(0, 163, 163), rgb(43, 200, 200)),
    QMColorToken::lightDark(rgb(139, 92, 246), rgb(167, 139, 250)),
    QMColorToken::lightDark(rgb(214, 93, 177), rgb(229, 139, 201)),
    QMColorToken::lightDark(rgb(14, 156, 189), rgb(77, 195, 222)),
    QMColorToken::lightDark(rgb(194, 112, 61), rgb(221, 146, 101)),
    QMColorToken::lightDark(rgb(46, 158, 107), rgb(87, 199, 149)),
    QMColorToken::lightDark(rgb(107, 114, 128), rgb(156, 163, 175)),
};

// Tertiary text, computed from the palette in force when read: warm and aura have their own;
// standard and auraDark use the tertiary label colour, which follows the appearance (this
// desktop has none: black at 0.26 in light, white at 0.25 in dark).
[[nodiscard]] QMColorToken inkTertiary();

// The colour of a worker state.
[[nodiscard]] const QMColorToken& status(WorkerStatus status);
// The colour of a risk level.
[[nodiscard]] const QMColorToken& risk(RiskLevel level);
// The worker's tint: the entry at (first byte × 31 + second byte) mod 8 of its identifier.
[[nodiscard]] const QMColorToken& workerTint(const QUuid& workerID);

// Red, green and blue in 0…1.
struct RgbComponents {
    double red = 0;
    double green = 0;
    double blue = 0;
    friend constexpr bool operator==(const RgbComponents&, const RgbComponents&) = default;
};

// "#RRGGBB" or "RRGGBB" (exactly six hexadecimal digits) as a colour of opacity 1, the same in
// every palette; anything else gives the accent token, which follows the palette.
[[nodiscard]] QMColorToken hex(const std::optional<QString>& text);
// The same reading as components; anything unreadable gives (41,106,108)/255.
[[nodiscard]] RgbComponents rgbComponents(const std::optional<QString>& text);
// `rgbComponents` mixed 42 % toward (246,243,234), opacity 1.
[[nodiscard]] QColor creativeTint(const std::optional<QString>& text);
// A colour's sRGB components; one that cannot be converted is read in its own colour space.
[[nodiscard]] RgbComponents sRGBComponents(const QColor& colour);

} // namespace quillmar::ui::QMColor
