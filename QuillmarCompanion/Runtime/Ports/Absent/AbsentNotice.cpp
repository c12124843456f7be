#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

namespace quillmar::runtime {

AbsentNotice::AbsentNotice(QString topic, QString what, QString owner)
    : m_topic(std::move(topic)), m_what(std::move(what)), m_owner(std::move(owner))
{
}

QString AbsentNotice::line() const
{
    return m_topic + u": " + m_what + u" \u2014 " + m_owner + u" not present yet";
}

void AbsentNotice::note()
{
    if (m_noted)
        return;
    m_noted = true;
    qCInfo(lcRuntime).noquote() << line();
}

} // namespace quillmar::runtime
