#include "models/Foundation/Error.h"

namespace quillmar {

Error::Error(int rawCode, QString message)
    : m_rawCode(rawCode), m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

} // namespace quillmar
