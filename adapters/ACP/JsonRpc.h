#pragma once
// Member names of JSON-RPC 2.0 messages, as the Agent Client Protocol writes them (the Codex
// app-server's lines use the same ones without "jsonrpc"), how the client names itself in
// "initialize", and the reading of an answer's id.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>
#include <optional>

namespace quillmar::acp::jsonrpc {

inline const QString kVersion = QStringLiteral("jsonrpc");
inline const QString kId = QStringLiteral("id");
inline const QString kMethod = QStringLiteral("method");
inline const QString kParams = QStringLiteral("params");
inline const QString kResult = QStringLiteral("result");
inline const QString kError = QStringLiteral("error");
inline const QString kMessage = QStringLiteral("message");

// "clientInfo": name "quillmar_companion", title "Quillmar Companion", version "3".
[[nodiscard]] inline QJsonObject clientInfo()
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("quillmar_companion")},
                       {QStringLiteral("title"), QStringLiteral("Quillmar Companion")},
                       {QStringLiteral("version"), QStringLiteral("3")}};
}

// An answer's id when it is a number that is exactly an integer.
[[nodiscard]] inline std::optional<qint64> integerID(const QJsonValue& id)
{
    if (!id.isDouble())
        return std::nullopt;
    constexpr qint64 kNotExact = std::numeric_limits<qint64>::min();
    const qint64 exact = id.toInteger(kNotExact);
    if (exact == kNotExact)
        return std::nullopt;
    return exact;
}

} // namespace quillmar::acp::jsonrpc
