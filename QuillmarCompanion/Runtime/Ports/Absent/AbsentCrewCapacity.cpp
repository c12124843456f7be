/*
 * Answers each request for a lead's brief with nullopt, after noting the absence.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCrewCapacity.h"

namespace quillmar::runtime {

AbsentCrewCapacity::AbsentCrewCapacity()
    : m_notice(QStringLiteral("crew"), QStringLiteral("a crew lead starts with the spawn's prompt, without its brief"),
               QStringLiteral("the crew service"))
{
}

QCoro::Task<std::optional<QString>> AbsentCrewCapacity::leadBrief(Squad squad, QString prompt, LaunchIntent intent)
{
    // The parameters keep their names here, so these macros are what silences the unused-parameter
    // warnings.
    Q_UNUSED(squad);
    Q_UNUSED(prompt);
    Q_UNUSED(intent);
    m_notice.note();
    co_return std::nullopt;
}

} // namespace quillmar::runtime
