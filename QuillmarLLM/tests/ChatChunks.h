#pragma once
// Chunks of a streamed chat-completions answer, as server-sent event lines, for the tests of
// the clients that read them.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace quillmar::tests::chat {

inline QByteArray data(const QJsonObject& chunk)
{
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

inline QJsonObject choice(const QJsonObject& delta, const QJsonValue& finishReason = QJsonValue::Null)
{
    return {{QStringLiteral("choices"),
             QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                    {QStringLiteral("delta"), delta},
                                    {QStringLiteral("finish_reason"), finishReason}}}},
            {QStringLiteral("usage"), QJsonValue::Null}};
}

inline QByteArray textChunk(const char* piece) { return data(choice({{QStringLiteral("content"), QString::fromUtf8(piece)}})); }

inline QByteArray toolFragment(int index, const char* id, const char* name, const char* arguments)
{
    QJsonObject function{{QStringLiteral("arguments"), QString::fromUtf8(arguments)}};
    if (*name)
        function.insert(QStringLiteral("name"), QString::fromUtf8(name));
    QJsonObject call{{QStringLiteral("index"), index}, {QStringLiteral("function"), function}};
    if (*id)
        call.insert(QStringLiteral("id"), QString::fromUtf8(id));
    return data(choice({{QStringLiteral("tool_calls"), QJsonArray{call}}}));
}

inline QByteArray finish(const char* reason) { return data(choice({}, QString::fromUtf8(reason))); }

inline QByteArray usage(int prompt, int completion, int total, std::optional<int> cached = std::nullopt)
{
    QJsonObject counts{{QStringLiteral("prompt_tokens"), prompt},
                       {QStringLiteral("completion_tokens"), completion},
                       {QStringLiteral("total_tokens"), total}};
    if (cached)
        counts.insert(QStringLiteral("prompt_tokens_details"), QJsonObject{{QStringLiteral("cached_tokens"), *cached}});
    return data({{QStringLiteral("choices"), QJsonArray{}}, {QStringLiteral("usage"), counts}});
}

inline const QByteArray kDone = "data: [DONE]\n\n";

} // namespace quillmar::tests::chat
