/*
 * Gives the worker views their fonts and the one-line reason shown for a worker in error. The
 * fonts come from the shared type tokens, except one that takes the system's fixed-pitch family;
 * the reason is searched for in the recent events, from the end of the list backwards.
 */
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <QFontDatabase>
#include <QPainter>

#include <cmath>

namespace quillmar::workerviews {

namespace WorkerFonts {

QFont largeTitleBold()
{
    return ui::QMTypography::font(ui::QMType::screenTitle);
}

QFont body()
{
    return ui::QMTypography::font(ui::QMType::body);
}

QFont calloutMonospaced()
{
    return ui::QMTypography::font(ui::QMType::diffCode);
}

QFont caption()
{
    return ui::QMTypography::font(ui::QMType::metadata);
}

QFont captionMonospaced()
{
    const QFont caption = ui::QMTypography::font(ui::QMType::metadata);
    // The system's fixed font brings a size of its own, so the caption's pixel size is put on it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(caption.pixelSize());
    return font;
}

QFont captionSemiboldDigits()
{
    return ui::QMTypography::font(ui::QMType::progressValue);
}

QFont footnoteSmallCaps()
{
    return ui::QMTypography::font(ui::QMType::statusWord);
}

} // namespace WorkerFonts

std::optional<QString> workerTrouble(const Worker& worker, const QList<WorkerEvent>& recent)
{
    if (worker.status != WorkerStatus::error)
        return std::nullopt;
    for (auto at = recent.crbegin(); at != recent.crend(); ++at) {
        const WorkerEvent& event = *at;
        if (event.workerID != worker.id)
            continue;
        // An error with a blank message is passed over, and the search goes on to older events.
        if (const auto* error = event.kind.as<WorkerEventKind::Error>(); error && !error->message.trimmed().isEmpty())
            return ui::oneLine(error->message);
        // A failed task ends the search even without a summary: an older "disk full" error
        // followed by such a failure gives none, not "disk full". A successful task is passed
        // over.
        if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>(); finished && !finished->success)
            return finished->summary && !finished->summary->trimmed().isEmpty() ? std::optional(ui::oneLine(*finished->summary))
                                                                                 : std::nullopt;
    }
    return std::nullopt;
}

} // namespace quillmar::workerviews
