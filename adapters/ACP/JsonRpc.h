#pragma once
// Member names of JSON-RPC 2.0 messages, as the Agent Client Protocol writes them.

#include <QString>

namespace quillmar::acp::jsonrpc {

inline const QString kVersion = QStringLiteral("jsonrpc");
inline const QString kId = QStringLiteral("id");
inline const QString kMethod = QStringLiteral("method");
inline const QString kParams = QStringLiteral("params");
inline const QString kResult = QStringLiteral("result");
inline const QString kError = QStringLiteral("error");
inline const QString kMessage = QStringLiteral("message");

} // namespace quillmar::acp::jsonrpc
