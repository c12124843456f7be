#pragma once
// The defaults of the settings through which clients reach the Anthropic API: its public
// endpoint and the vendor's published prefix of Anthropic OAuth access tokens (a key that
// begins with it is sent as a bearer token with the OAuth beta header).

#include <QByteArrayView>
#include <QStringView>

namespace quillmar::llm {

inline constexpr QStringView kAnthropicDefaultBaseURL = u"https://api.anthropic.com/v1";
inline constexpr QStringView kAnthropicOAuthTokenPrefix = u"sk-ant-oat01-";
// Sent with an OAuth access token.
inline constexpr QByteArrayView kAnthropicOAuthBeta = "oauth-2025-04-20";

} // namespace quillmar::llm
