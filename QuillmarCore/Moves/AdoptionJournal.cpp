/*
 * Builds the history lines for adopting and releasing a worker, and checkpoints that take their
 * step text from those same line functions, so the prefixes cannot drift apart.
 */
#include "QuillmarCore/Moves/AdoptionJournal.h"

namespace quillmar::moves::AdoptionJournal {

QString adoptedLine(QStringView detail)
{
    return u"This computer adopted: " + detail;
}

QString releasedLine(QStringView detail)
{
    return u"This computer released: " + detail;
}

StepCheckpoint adoptedCheckpoint(QStringView detail, const std::optional<Date>& time)
{
    return StepCheckpoint{adoptedLine(detail), time.value_or(Date::fromUnixSeconds(0)), std::nullopt};
}

StepCheckpoint releasedCheckpoint(QStringView detail, const QString& note, const std::optional<Date>& time)
{
    return StepCheckpoint{releasedLine(detail), time.value_or(Date::fromUnixSeconds(0)), note};
}

} // namespace quillmar::moves::AdoptionJournal
