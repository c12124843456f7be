/*
 * Builds a one-row widget from a schedule, once, in its constructor: the phrase is computed first
 * and decides whether the row gets a symbol and text at all. The two children then do the painting
 * and resolve their own colours.
 */
#include "QuillmarUI/Components/TaskScheduleLine.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Calendar/TaskScheduleDisplay.h"

#include <QHBoxLayout>

namespace quillmar::ui {

namespace Display = TaskScheduleDisplay;

// m_phrase reads the member m_schedule, as the parameter has been moved from; m_schedule must
// therefore stay declared first.
TaskScheduleLine::TaskScheduleLine(TaskSchedule schedule, QWidget* parent)
    : QWidget(parent), m_schedule(std::move(schedule)), m_phrase(Display::summary(m_schedule))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    if (!m_phrase) {
        setFixedSize(0, 0);
        // An explicit hide still holds when the parent is shown later.
        hide();
        return;
    }
    const QFont caption = QMTypography::font(QMType::metadata);
    const QString symbol = m_schedule.recurrence ? QStringLiteral("repeat") : QStringLiteral("calendar");
    auto* mark = new SymbolMark(symbol, QFontMetricsF(caption).height(), [] { return QMColor::inkTertiary(); }, 0, this);
    auto* text = new TextRuns({TextRun{*m_phrase, caption, [] { return QMColor::inkSecondary; }},
                               TextRun{Display::kSeparator + Display::kAwakeNote, caption, [] { return QMColor::inkTertiary(); }}},
                              1, this);
    row->addWidget(mark, 0, Qt::AlignBaseline);
    row->addWidget(text, 1, Qt::AlignBaseline);
    // One element for a reader of the screen.
    mark->setAccessibleName(QString());
    // TextRuns names itself in its constructor, so the name is cleared afterwards to keep the
    // phrase from being read twice.
    text->setAccessibleName(QString());
    setAccessibleName(Display::withAwakeNote(*m_phrase));
}

} // namespace quillmar::ui

#include "moc_TaskScheduleLine.cpp"
