#pragma once
// The base images named by Dockerfiles' FROM lines, so that a new box can pull ahead the
// layers the first image build needs. A light reading, not a Dockerfile parser: lines are not
// joined at backslashes, tokens are split at spaces only, ARG defaults are substituted, and
// what still holds "$", "scratch" and earlier build stages are left out. It never fails.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar::cloud::DockerfileBaseImages {

// The base images of one Dockerfile's text, in order of first appearance, without repeats.
[[nodiscard]] QStringList parse(const QString& dockerfile);

// The base images of the agent Dockerfile, then the supervisor's, without repeats. An absent
// path, or a file that cannot be read as UTF-8 text, is skipped.
[[nodiscard]] QStringList bases(const std::optional<QString>& agentDockerfile,
                                const std::optional<QString>& supervisorDockerfile);

// The text with each "${NAME}", then each "$NAME", replaced by the value; longer names first,
// so that "$AB" is never read as "$A" followed by "B".
[[nodiscard]] QString substituteArgs(const QString& text, const QList<std::pair<QString, QString>>& defaults);

} // namespace quillmar::cloud::DockerfileBaseImages
