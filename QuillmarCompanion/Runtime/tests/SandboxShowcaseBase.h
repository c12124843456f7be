#pragma once
// The small base a worker image is built over in the sandbox tests, made from this machine's
// own programs so that nothing is pulled: busybox, this machine's node, and stand-in `claude`
// and `leafmill` programs. The stand-ins note what they were given in the box's inbox, which
// a test reads from this side: the calls in ".standin-calls", claude's first input line in
// ".claude-prompt".

#include "adapters/Sandbox/tests/RootFileSystem.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <utility>

namespace quillmar::runtime::tests {

// The base the build context's Dockerfile names by default, and the image it builds.
inline const QString kShowcaseBaseImage = QStringLiteral("localhost/quillmar/base:bookworm");
inline const QString kShowcaseAgentImage = QStringLiteral("quillmar/agent:claude");
// What the stand-in claude answers every first prompt with.
inline const QString kShowcaseAnswer = QStringLiteral("Both reports read; the second one is newer.");

// The stand-in `claude`: notes its arguments and first input line, answers that turn with
// one answer's stream-json, and every later input line with the same answer, as claude takes
// turn after turn; a first prompt saying "Ask first" asks leave for a Bash call before it
// answers.
inline QByteArray showcaseClaude()
{
    return "#!/bin/sh\n"
           "printf 'claude %s\\n' \"$*\" >> /app/inbox/.standin-calls\n"
           "answer() {\n"
           "echo '{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\""
        + kShowcaseAnswer.toUtf8()
        + "\"}]}}'\n"
          "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"done\"}'\n"
          "}\n"
          "read -r line\n"
          "printf '%s\\n' \"$line\" > /app/inbox/.claude-prompt\n"
          "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}'\n"
          // A first prompt that says "Ask first" asks leave for a tool and waits for the answer.
          "case \"$line\" in *'Ask first'*)\n"
          "echo '{\"type\":\"control_request\",\"request_id\":\"r-1\",\"request\":{\"subtype\":\"can_use_tool\","
          "\"tool_name\":\"Bash\",\"input\":{\"command\":\"ls /app/work\"}}}'\n"
          "read -r line\n"
          ";;\n"
          "esac\n"
          "answer\n"
          "while read -r line; do answer; done\n";
}

// The stand-in `leafmill`: notes its arguments and ends well.
inline QByteArray showcaseLeafmill()
{
    return "#!/bin/sh\nprintf 'leafmill %s\\n' \"$*\" >> /app/inbox/.standin-calls\nexit 0\n";
}

// The tarball of the base's root file system, made once per test program; empty (the test
// failed) when it could not be made.
inline const QString& showcaseBaseTarball()
{
    static QTemporaryDir folder;
    static QString tarball;
    if (!tarball.isEmpty() || !folder.isValid())
        return tarball;
    const QString root = folder.filePath(QStringLiteral("root"));
    QList<std::pair<QString, QByteArray>> files{{QStringLiteral("/etc/nsswitch.conf"), "hosts: files\n"},
                                                {QStringLiteral("/usr/bin/claude"), showcaseClaude()},
                                                {QStringLiteral("/usr/bin/leafmill"), showcaseLeafmill()}};
    for (const char* installer : {"apt-get", "pip", "npm"})
        files.append({QStringLiteral("/usr/bin/") + QLatin1String(installer), "#!/bin/sh\nexit 0\n"});
    sandboxtest::buildRootFileSystem(
        root, {.applets = {QStringLiteral("sh"), QStringLiteral("mkdir"), QStringLiteral("echo"),
                           QStringLiteral("printf"), QStringLiteral("cat"), QStringLiteral("true"),
                           QStringLiteral("env"), QStringLiteral("sleep"), QStringLiteral("basename")},
               .programs = {QStringLiteral("/usr/bin/node")},
               .folders = {},
               .files = files});
    if (::testing::Test::HasFatalFailure())
        return tarball;
    const QFile::Permissions runnable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    for (const char* program : {"claude", "leafmill", "apt-get", "pip", "npm"})
        QFile::setPermissions(root + QStringLiteral("/usr/bin/") + QLatin1String(program), runnable);
    const QString packed = folder.filePath(QStringLiteral("base.tar"));
    sandboxtest::packRootFileSystem(root, packed);
    if (!::testing::Test::HasFatalFailure())
        tarball = packed;
    return tarball;
}

} // namespace quillmar::runtime::tests
