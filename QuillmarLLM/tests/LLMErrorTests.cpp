#include "QuillmarLLM/LLMError.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::llm;

namespace llm_error_tests {

const QString kRateLimitTail = QStringLiteral(
    " If every model except the cheapest is rate-limited, the key is likely a subscription/OAuth token rather "
    "than a console API key \u2014 those carry little or no general API quota.");

} // namespace llm_error_tests

using namespace llm_error_tests;

TEST(LLMError, SentencesOfEveryCase)
{
    const std::pair<LLMError, QString> cases[] = {
        {LLMError::notConfigured(QStringLiteral("Pick a model first.")), QStringLiteral("Pick a model first.")},
        {LLMError::unavailable(QStringLiteral("The model is loading.")), QStringLiteral("The model is loading.")},
        {LLMError::http(500, QStringLiteral("oops")), QStringLiteral("Provider error (500): oops")},
        {LLMError::http(-1, {}), QStringLiteral("Provider error (-1): ")},
        {LLMError::rateLimited(std::nullopt), u"Provider rate limit reached for this model." + kRateLimitTail},
        {LLMError::rateLimited(30), u"Provider rate limit reached for this model. Try again in 30s." + kRateLimitTail},
        {LLMError::decoding(QStringLiteral("no choices")), QStringLiteral("Could not read the model response: no choices")},
        {LLMError::missingAPIKey(), QStringLiteral("Add an API key in Settings \u2192 Voice & AI to use this provider.")},
        {LLMError::invalidURL(), QStringLiteral("The provider base URL is invalid.")},
        {LLMError::cancelled(), QStringLiteral("Request cancelled.")},
        {LLMError::refused(),
         QStringLiteral("On-device AI wouldn't answer that. Try rephrasing, or set up a cloud model in Settings.")},
    };
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(error.errorDescription(), sentence);
        // Callers that catch the base type show the same sentence.
        const Error& base = error;
        EXPECT_EQ(base.message(), sentence);
        EXPECT_STREQ(base.what(), sentence.toUtf8().constData());
    }
    EXPECT_EQ(LLMError::rateLimited(30).retryAfter(), 30);
    EXPECT_EQ(LLMError::http(502, QStringLiteral("bad gateway")).status(), 502);
}

TEST(LLMError, HttpBodyIsCutAfter300Characters)
{
    const QString combining = QStringLiteral("e\u0301"); // one character, two code units
    struct Case {
        QString body;
        QString shown;
    };
    const Case cases[] = {
        {QString(300, u'a'), QString(300, u'a')},
        {QString(301, u'a'), QString(300, u'a') + u'\u2026'},
        {combining.repeated(300), combining.repeated(300)},
        {combining.repeated(301), combining.repeated(300) + u'\u2026'},
    };
    for (const Case& c : cases) {
        const LLMError error = LLMError::http(400, c.body);
        EXPECT_EQ(error.errorDescription(), u"Provider error (400): " + c.shown);
        EXPECT_EQ(error.body(), c.body);
    }
}

TEST(LLMError, ContextOverflow)
{
    const std::pair<LLMError, bool> cases[] = {
        {LLMError::http(413, {}), true},
        {LLMError::http(400, QStringLiteral("{\"error\":\"PROMPT IS TOO LONG: 210000 tokens\"}")), true},
        {LLMError::http(400, QStringLiteral("This model's maximum context length is 8192 tokens")), true},
        {LLMError::http(400, QStringLiteral("max_tokens: must be positive")), true},
        {LLMError::http(400, QStringLiteral("invalid tool schema")), false},
        {LLMError::http(429, QStringLiteral("prompt is too long")), false},
        {LLMError::http(500, QStringLiteral("too large")), false},
        {LLMError::decoding(QStringLiteral("prompt is too long")), false},
        {LLMError::notConfigured(QStringLiteral("too long")), false},
        {LLMError::rateLimited(std::nullopt), false},
        {LLMError::cancelled(), false},
    };
    for (const auto& [error, overflow] : cases)
        EXPECT_EQ(error.isContextOverflow(), overflow) << error.errorDescription().toStdString();
}
