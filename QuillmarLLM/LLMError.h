#pragma once
// The one failure of the language-model providers. Its message is the sentence a feature
// shows the user (`errorDescription`); the payload of each case stays readable for callers
// that decide by it (a retry after a rate limit, a shorter prompt after a context overflow).

#include "models/Foundation/Error.h"

#include <QString>

#include <optional>

namespace quillmar::llm {

enum class LLMErrorCode {
    notConfigured,
    http,
    rateLimited,
    decoding,
    unavailable,
    missingAPIKey,
    invalidURL,
    cancelled,
    refused,
};

class LLMError : public ErrorWithCode<LLMErrorCode> {
public:
    // `sentence` is shown as it is.
    [[nodiscard]] static LLMError notConfigured(const QString& sentence);
    [[nodiscard]] static LLMError http(int status, const QString& body);
    [[nodiscard]] static LLMError rateLimited(std::optional<qint64> retryAfterSeconds);
    [[nodiscard]] static LLMError decoding(const QString& detail);
    // `sentence` is shown as it is.
    [[nodiscard]] static LLMError unavailable(const QString& sentence);
    [[nodiscard]] static LLMError missingAPIKey();
    [[nodiscard]] static LLMError invalidURL();
    [[nodiscard]] static LLMError cancelled();
    [[nodiscard]] static LLMError refused();

    [[nodiscard]] const QString& errorDescription() const noexcept { return message(); }

    // The text payload of `notConfigured`, `decoding` and `unavailable`; empty otherwise.
    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    // The payload of `http`: the status (0 otherwise) and the whole body.
    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const QString& body() const noexcept { return m_text; }
    // The payload of `rateLimited`.
    [[nodiscard]] std::optional<qint64> retryAfter() const noexcept { return m_retryAfter; }

    // True when the provider said the request was too large for the model.
    [[nodiscard]] bool isContextOverflow() const;

private:
    LLMError(LLMErrorCode code, QString sentence, QString text = {}, int status = 0,
             std::optional<qint64> retryAfter = std::nullopt);

    QString m_text;
    int m_status = 0;
    std::optional<qint64> m_retryAfter;
};

} // namespace quillmar::llm
