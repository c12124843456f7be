#pragma once
// Why an answer of a speech engine gave no transcript. It holds nothing of the answer: its
// message is a fixed sentence per case.

#include "models/Foundation/Error.h"

#include <QString>

#include <optional>

namespace quillmar {

enum class SpeechParseErrorCode {
    // A required member is absent; `key()` names it ("text" or "segments").
    missing,
    // Not JSON, a top level that is no object, or no JSON object in a model's reply.
    notJSON,
};

class SpeechParseError : public ErrorWithCode<SpeechParseErrorCode> {
public:
    // Message: missing key "<key>".
    [[nodiscard]] static SpeechParseError missing(const QString& key);
    // Message: not JSON.
    [[nodiscard]] static SpeechParseError notJSON();

    // The missing member's key; none for `notJSON`.
    [[nodiscard]] const std::optional<QString>& key() const noexcept { return m_key; }

    friend bool operator==(const SpeechParseError& a, const SpeechParseError& b)
    {
        return a.code() == b.code() && a.m_key == b.m_key;
    }

private:
    SpeechParseError(SpeechParseErrorCode code, QString message, std::optional<QString> key);

    std::optional<QString> m_key;
};

} // namespace quillmar
