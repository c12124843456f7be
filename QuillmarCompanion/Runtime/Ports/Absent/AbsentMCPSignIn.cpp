#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentMCPSignIn.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

AbsentMCPSignIn::AbsentMCPSignIn()
    : m_notice(QStringLiteral("mcp"), QStringLiteral("no sign-in started"), QStringLiteral("the sign-in coordinator"))
{
}

QCoro::Task<void> AbsentMCPSignIn::connect(QString, QUrl, QString, std::optional<QString>, QStringList)
{
    m_notice.note();
    throw Error(0, kNoSignIn);
    co_return;
}

} // namespace quillmar::runtime
