/*
 * Builds the adapter error values: each named factory passes its code to the one private
 * constructor, which derives the message through `caseText` and keeps the provider. Only
 * `binaryNotFound` supplies a provider; the other factories pass none, so equality between two of
 * their errors comes down to the code.
 */
#include "adapters/Framework/AdapterError.h"

namespace quillmar::adapters {

namespace {

// The case's own name stands as the message; the user sees the caller's sentence.
QString caseText(AdapterErrorCode code, std::optional<AgentProvider> provider)
{
    // There is no default label, so a compiler with switch warnings on can point out a newly added
    // code that has no text here; the return after the switch covers values outside the
    // enumeration.
    switch (code) {
    case AdapterErrorCode::binaryNotFound:
        return QStringLiteral("binaryNotFound(") + (provider ? rawValue(*provider) : QString()) + QLatin1Char(')');
    case AdapterErrorCode::notAttached:
        return QStringLiteral("notAttached");
    case AdapterErrorCode::spawnFailed:
        return QStringLiteral("spawnFailed");
    case AdapterErrorCode::writeFailed:
        return QStringLiteral("writeFailed");
    case AdapterErrorCode::multiLineRefused:
        return QStringLiteral("This terminal isn't accepting multi-line text — nothing was typed.");
    }
    return {};
}

} // namespace

AdapterError::AdapterError(AdapterErrorCode code, std::optional<AgentProvider> provider)
    : ErrorWithCode(code, caseText(code, provider)), m_provider(provider)
{
}

AdapterError AdapterError::binaryNotFound(AgentProvider provider)
{
    return AdapterError(AdapterErrorCode::binaryNotFound, provider);
}

AdapterError AdapterError::notAttached() { return AdapterError(AdapterErrorCode::notAttached, std::nullopt); }

AdapterError AdapterError::spawnFailed() { return AdapterError(AdapterErrorCode::spawnFailed, std::nullopt); }

AdapterError AdapterError::writeFailed() { return AdapterError(AdapterErrorCode::writeFailed, std::nullopt); }

AdapterError AdapterError::multiLineRefused()
{
    return AdapterError(AdapterErrorCode::multiLineRefused, std::nullopt);
}

} // namespace quillmar::adapters
