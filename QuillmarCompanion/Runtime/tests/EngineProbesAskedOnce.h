#pragma once
// The live runner of the container engines' programs for a hub that windows and sheets are
// tested over, with this machine's answers to the engine detection's questions ("which
// podman", "podman info") asked once per test program. Every opening of a start sheet detects
// the engines again, and "podman info" alone takes a second or more on a busy machine (ten with
// its package look-ups); no test over such a hub changes the engines. An answer is kept per
// program, arguments and PATH, and only a success; it still comes on a later turn of the event
// loop, as a program's would. Every other command runs as it comes.

#include "QuillmarCore/Process/CommandResult.h"
#include "QuillmarCore/Process/CommandRunner.h"

#include <qcoro/qcorotimer.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>

namespace quillmar::runtime::tests {

inline process::CommandRunner engineProbesAskedOnce()
{
    return process::CommandRunner(process::CommandRunner::OptionsRunFunction(
        [](QString executable, QStringList arguments, double timeout, process::CommandOptions options,
           async::CancellationToken cancellation) -> QCoro::Task<process::CommandResult> {
            static QHash<QString, process::CommandResult> answers;
            const bool probe = options == process::CommandOptions{}
                && (executable == QStringLiteral("/usr/bin/which") || arguments == QStringList{QStringLiteral("info")});
            const QString key =
                QStringList{executable, arguments.join(u'\n'), qEnvironmentVariable("PATH")}.join(QChar(u'\0'));
            if (probe) {
                if (const auto found = answers.constFind(key); found != answers.cend()) {
                    const process::CommandResult answer = *found;
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                    co_return answer;
                }
            }
            process::CommandResult result = co_await process::CommandRunner::live().run(
                std::move(executable), std::move(arguments), timeout, std::move(options), std::move(cancellation));
            if (probe && result.exitCode == 0)
                answers.insert(key, result);
            co_return result;
        }));
}

} // namespace quillmar::runtime::tests
