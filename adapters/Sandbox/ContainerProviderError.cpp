/*
 * Builds the provider's errors, where the reason keeps the full text and the message is what gets
 * shown.
 */
#include "adapters/Sandbox/ContainerProviderError.h"

#include "adapters/Sandbox/ContainerError.h"

namespace quillmar::sandbox {

ContainerProviderError::ContainerProviderError(ContainerProviderErrorCode code, QString reason, QString message)
    : ErrorWithCode(code, std::move(message)), m_reason(std::move(reason))
{
}

ContainerProviderError ContainerProviderError::engineStartFailed(QString reason)
{
    // A copy, because `reason` itself is moved into the same call.
    QString message = reason;
    return ContainerProviderError(ContainerProviderErrorCode::engineStartFailed, std::move(reason), std::move(message));
}

ContainerProviderError ContainerProviderError::buildFailed(QString standardError)
{
    // `detail` is empty for a blank standard error or an "Error:" line with no text after it; the
    // message then falls back to the standard error as written.
    QString message = ContainerError::detail(standardError);
    if (message.isEmpty())
        message = standardError;
    return ContainerProviderError(ContainerProviderErrorCode::engineStartFailed, std::move(standardError),
                                  std::move(message));
}

ContainerProviderError ContainerProviderError::engineUnavailable()
{
    return ContainerProviderError(ContainerProviderErrorCode::engineUnavailable, QString(),
                                  QStringLiteral("No container engine is available."));
}

} // namespace quillmar::sandbox
