/*
 * Builds each kind of provider failure through a named factory that pairs a code with its finished
 * user sentence, and keeps the raw payload beside it. The sentence may be shortened, but the
 * payload is not, which lets isContextOverflow search a complete HTTP body later.
 */
#include "QuillmarLLM/LLMError.h"

#include "models/Coding/Text.h"

#include <array>

namespace quillmar::llm {

namespace {

constexpr qsizetype kShownBodyCharacters = 300;

} // namespace

LLMError::LLMError(LLMErrorCode code, QString sentence, QString text, int status, std::optional<qint64> retryAfter)
    : ErrorWithCode(code, std::move(sentence)), m_text(std::move(text)), m_status(status), m_retryAfter(retryAfter)
{
}

LLMError LLMError::notConfigured(const QString& sentence) { return {LLMErrorCode::notConfigured, sentence, sentence}; }

LLMError LLMError::http(int status, const QString& body)
{
    // Only the displayed copy is cut: a body of 300 characters appears whole, one of 301 as its
    // first 300 and an ellipsis. The full body is stored as the payload.
    QString shown = body;
    if (text::characterCount(body) > kShownBodyCharacters)
        shown = text::prefixCharacters(body, kShownBodyCharacters) + u'\u2026';
    return {LLMErrorCode::http, u"Provider error (" + QString::number(status) + u"): " + shown, body, status};
}

LLMError LLMError::rateLimited(std::optional<qint64> retryAfterSeconds)
{
    QString sentence = QStringLiteral("Provider rate limit reached for this model.");
    // Tests for presence, not value, so a wait of 0 still adds "Try again in 0s."
    if (retryAfterSeconds)
        sentence += u" Try again in " + QString::number(*retryAfterSeconds) + u"s.";
    sentence += QStringLiteral(" If every model except the cheapest is rate-limited, the key is likely a "
                               "subscription/OAuth token rather than a console API key \u2014 those carry little "
                               "or no general API quota.");
    return {LLMErrorCode::rateLimited, sentence, {}, 0, retryAfterSeconds};
}

LLMError LLMError::decoding(const QString& detail)
{
    return {LLMErrorCode::decoding, u"Could not read the model response: " + detail, detail};
}

LLMError LLMError::unavailable(const QString& sentence) { return {LLMErrorCode::unavailable, sentence, sentence}; }

LLMError LLMError::missingAPIKey()
{
    return {LLMErrorCode::missingAPIKey,
            QStringLiteral("Add an API key in Settings \u2192 Voice & AI to use this provider.")};
}

LLMError LLMError::invalidURL()
{
    return {LLMErrorCode::invalidURL, QStringLiteral("The provider base URL is invalid.")};
}

LLMError LLMError::cancelled() { return {LLMErrorCode::cancelled, QStringLiteral("Request cancelled.")}; }

LLMError LLMError::refused()
{
    return {LLMErrorCode::refused,
            QStringLiteral("On-device AI wouldn't answer that. Try rephrasing, or set up a cloud model in Settings.")};
}

bool LLMError::isContextOverflow() const
{
    // Other kinds keep text in the same field, so a decoding detail that mentions "too long" must
    // not count as an overflow.
    if (code() != LLMErrorCode::http)
        return false;
    // Status 413 decides by itself, whatever the body says.
    if (m_status == 413)
        return true;
    // Status 400 also covers unrelated bad requests, so it counts only when the body holds one of
    // the phrases below.
    if (m_status != 400)
        return false;
    static const std::array<QString, 11> kPhrases{
        QStringLiteral("too long"),       QStringLiteral("too large"),     QStringLiteral("context_length"),
        QStringLiteral("context length"), QStringLiteral("maximum context"), QStringLiteral("max_tokens"),
        QStringLiteral("exceeds the"),    QStringLiteral("token limit"),   QStringLiteral("request entity"),
        QStringLiteral("prompt is too"),  QStringLiteral("input is too"),
    };
    // The phrases are lower case, so the body is lowered first: "Prompt is Too Long" matches "too
    // long".
    const QString lower = text::lowercased(m_text);
    for (const QString& phrase : kPhrases) {
        if (lower.contains(phrase))
            return true;
    }
    return false;
}

} // namespace quillmar::llm
