#pragma once
// Paints a character's frame with the origin at the body centre, in frame units: ring backs,
// the dots behind, the body in its own layer with its eyes and notch cut in the paper colour,
// the dots in front, the badge and the ring fronts. Main thread (or any thread painting its own
// image).

#include "QuillmarUI/Character/BotEngine.h"

#include <QColor>

class QPainter;

namespace quillmar::ui::character::BotFramePainter {

void paint(QPainter& painter, const BotFrame& frame, const QColor& body, const QColor& paper);

} // namespace quillmar::ui::character::BotFramePainter
