#pragma once
// A container engine command that did not succeed: the sub-command and what the engine wrote
// to its standard error. The message is "container <sub-command> failed: <detail>", the
// detail being the engine's own error line; for an engine that could not create or start a
// box's container it is "The container could not start: <detail>".

#include "models/Foundation/Error.h"

#include <QString>

namespace quillmar::sandbox {

enum class ContainerErrorCode { commandFailed, startRefused };

class ContainerError : public ErrorWithCode<ContainerErrorCode> {
public:
    [[nodiscard]] static ContainerError commandFailed(QString subcommand, QString stderr);
    // The engine refused to create or start the container (a limit it could not set, an image
    // or a name it would not take, its runtime failing): the engine's error, not the box's.
    [[nodiscard]] static ContainerError startRefused(QString subcommand, QString stderr);

    [[nodiscard]] const QString& subcommand() const noexcept { return m_subcommand; }
    [[nodiscard]] const QString& stderr() const noexcept { return m_stderr; }

    // The line of `stderr` worth showing: the last one starting with "Error:" or "error:"
    // (without that word), else the last non-blank line, else empty.
    [[nodiscard]] static QString detail(const QString& stderr);

    friend bool operator==(const ContainerError& a, const ContainerError& b)
    {
        return a.code() == b.code() && a.m_subcommand == b.m_subcommand && a.m_stderr == b.m_stderr;
    }

private:
    ContainerError(ContainerErrorCode code, QString subcommand, QString stderr, QString message);

    QString m_subcommand;
    QString m_stderr;
};

} // namespace quillmar::sandbox
