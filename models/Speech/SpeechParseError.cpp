/*
 * The constructor is private, so the two factories decide which code goes with which message, and
 * only `missing` stores a key for `key()` to return.
 */
#include "models/Speech/SpeechParseError.h"

namespace quillmar {

SpeechParseError::SpeechParseError(SpeechParseErrorCode code, QString message, std::optional<QString> key)
    : ErrorWithCode(code, std::move(message)), m_key(std::move(key))
{
}

SpeechParseError SpeechParseError::missing(const QString& key)
{
    return SpeechParseError(SpeechParseErrorCode::missing, u"missing key \"" + key + u'"', key);
}

SpeechParseError SpeechParseError::notJSON()
{
    return SpeechParseError(SpeechParseErrorCode::notJSON, QStringLiteral("not JSON"), std::nullopt);
}

} // namespace quillmar
