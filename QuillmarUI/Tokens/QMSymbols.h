#pragma once
// Symbol names: the icons of tabs, machines, voice, pairing, worker states, risk levels and
// worker events, and the icon each name stands for. The icons ship with the library
// (Resources/symbols/, mapped by Resources/symbols.map) and are drawn in one colour.

#include "models/Workers/RiskLevel.h"
#include "models/Workers/WorkerEventKind.h"
#include "models/Workers/WorkerStatus.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::ui::QMSymbols {

inline const QString hexagon = QStringLiteral("hexagon");
// Marks every pairing action.
inline const QString pair = QStringLiteral("qrcode.viewfinder");
// What an unknown name or an icon that does not render shows: a neutral dashed circle, so a
// missing icon never reads as a question put to the user.
inline const QString fallback = QStringLiteral("circle.dashed");

namespace Tab {
inline const QString home = QStringLiteral("house.fill");
inline const QString crew = QStringLiteral("person.3.fill");
inline const QString schedule = QStringLiteral("clock.fill");
inline const QString chat = QStringLiteral("bubble.left.and.bubble.right.fill");
inline const QString settings = QStringLiteral("gearshape.fill");
} // namespace Tab

namespace Machine {
inline const QString desktop = QStringLiteral("desktopcomputer");
inline const QString laptop = QStringLiteral("laptopcomputer");
inline const QString server = QStringLiteral("server.rack");
} // namespace Machine

namespace Voice {
inline const QString waveform = QStringLiteral("waveform");
inline const QString microphone = QStringLiteral("mic.fill");
} // namespace Voice

// The symbol of a worker state.
[[nodiscard]] QString status(WorkerStatus status);
// The symbol of a risk level.
[[nodiscard]] QString risk(RiskLevel level);
// The symbol of a worker event, by its case alone (payloads are not looked at).
[[nodiscard]] QString event(const WorkerEventKind& kind);

// Every name the map knows, in the map's order.
[[nodiscard]] QStringList names();
// Whether `name` is mapped to an icon that renders.
[[nodiscard]] bool has(const QString& name);
// The icon of `name` in `colour` (every painted pixel that colour, its coverage kept as
// opacity), `logicalSize` square at `dpr`. An unknown name or one whose icon does not render
// gives the fallback icon and one log line per name. Cached; main thread only.
[[nodiscard]] QPixmap pixmap(const QString& name, const QColor& colour, qreal logicalSize, qreal dpr = 1.0);
// The device pixels per logical pixel `painter` draws at (its device's ratio, or the scale a
// render into an image of a higher ratio sets up): the ratio to ask `pixmap` for.
[[nodiscard]] qreal pixelRatio(const QPainter& painter);
// One SVG file drawn the same way; nothing when it cannot be read or draws nothing.
[[nodiscard]] std::optional<QImage> render(const QString& svgPath, const QColor& colour, qreal logicalSize,
                                           qreal dpr);

} // namespace quillmar::ui::QMSymbols
