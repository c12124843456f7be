#pragma once
// What the bot tools' tests build their messages and texts from.

#include "QuillmarLLM/LLMMessage.h"

#include <QFile>
#include <QString>

#include <optional>

namespace quillmar::bots::tests {

// A text of `length` characters that tells its positions apart: the letters a to z over and
// over, with each twenty-sixth character the next digit.
inline QString letters(qsizetype length)
{
    QString out;
    out.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        out.append(i % 26 == 25 ? QChar(char16_t(u'0' + (i / 26) % 10)) : QChar(char16_t(u'a' + i % 26)));
    return out;
}

inline llm::LLMMessage message(llm::LLMRole role, const QString& content)
{
    return llm::LLMMessage{role, content, {}, {}, std::nullopt};
}

inline llm::LLMMessage result(std::optional<QString> callID, const QString& content)
{
    return llm::LLMMessage{llm::LLMRole::tool, content, {}, {}, std::move(callID)};
}

inline llm::LLMMessage calling(const QString& content, const QString& callID, const QString& arguments)
{
    return llm::LLMMessage{llm::LLMRole::assistant, content, {}, {{callID, QStringLiteral("read_document"), arguments}},
                           std::nullopt};
}

// The bytes of a golden file of tests/golden/; empty when it cannot be read.
inline QByteArray golden(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_LLM_BOTS_GOLDEN_DIR "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace quillmar::bots::tests
