#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentRuntimeHosts.h"

namespace quillmar::runtime {

AbsentRuntimeHosts::AbsentRuntimeHosts()
    : m_notice(QStringLiteral("hosts"), QStringLiteral("no host health recorded"),
               QStringLiteral("the runtime host registry"))
{
}

void AbsentRuntimeHosts::record(const QString&, const RuntimeHostSignal&, Date)
{
    m_notice.note();
}

void AbsentRuntimeHosts::recordAgentCounts(const QHash<QString, qint64>&, Date)
{
    m_notice.note();
}

} // namespace quillmar::runtime
