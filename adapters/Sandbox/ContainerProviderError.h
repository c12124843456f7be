#pragma once
// Why the container runtime provider could not do its work: the engine did not start (with
// the reason: the engine's start message, the sentence about an engine that is not running,
// or a failed build's standard error, whose message is the engine's own error line), or there
// is no engine program to run.

#include "models/Foundation/Error.h"

#include <QString>

namespace quillmar::sandbox {

enum class ContainerProviderErrorCode { engineStartFailed, engineUnavailable };

class ContainerProviderError : public ErrorWithCode<ContainerProviderErrorCode> {
public:
    // The message is `reason`, unchanged.
    [[nodiscard]] static ContainerProviderError engineStartFailed(QString reason);
    // A failed build: `engineStartFailed` with the whole standard error as the reason, and the
    // engine's error line (`ContainerError::detail`), not the warnings around it, as the message.
    [[nodiscard]] static ContainerProviderError buildFailed(QString standardError);
    [[nodiscard]] static ContainerProviderError engineUnavailable();

    // The reason carried by `engineStartFailed`; empty for `engineUnavailable`.
    [[nodiscard]] const QString& reason() const noexcept { return m_reason; }

    friend bool operator==(const ContainerProviderError& a, const ContainerProviderError& b)
    {
        return a.code() == b.code() && a.m_reason == b.m_reason;
    }

private:
    ContainerProviderError(ContainerProviderErrorCode code, QString reason, QString message);

    QString m_reason;
};

} // namespace quillmar::sandbox
