/*
 * Turns exceptions into text, preferring an `Error`'s own message; describeFailure() rethrows the
 * held exception to learn its type.
 */
#include "models/Foundation/Error.h"

namespace quillmar {

// `m_utf8` is built from the member, since the parameter is already moved from; it keeps the
// pointer from `what()` valid.
Error::Error(int rawCode, QString message)
    : m_rawCode(rawCode), m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

QString messageOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QString describeFailure(const std::exception_ptr& failure)
{
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            return messageOf(error);
        } catch (...) {
        }
    }
    return QStringLiteral("an unknown error");
}

} // namespace quillmar
