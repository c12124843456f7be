#pragma once
// An image build whose steps run in a holder box of this program's own: Docker's builder
// (BuildKit) gives every RUN step the engine's default capabilities (CAP_NET_RAW among them)
// and joins only its own networks, so a Docker build is not handed to it. The Dockerfile is
// read here, its base image run as a holder made as every box is (every capability dropped
// but the kept ones, no-new-privileges), on no network or held to the egress proxy's port
// alone; each RUN step is run in it, each COPY copied into it, and the holder is committed
// as the image, its configuration (ENV, WORKDIR, USER, ENTRYPOINT, CMD, LABEL, EXPOSE,
// VOLUME, STOPSIGNAL) set by the commit.
//
// What is read: one stage (FROM, with ARGs before it), ARG, ENV, RUN (shell and JSON forms),
// COPY of files and folders inside the build folder (no flags, no wildcards), WORKDIR, USER
// and the configuration above, with $NAME, ${NAME}, ${NAME:-word} and ${NAME:+word} replaced
// as the builder would. Anything else (ADD, SHELL, HEALTHCHECK, ONBUILD, a second FROM, flags
// such as RUN --mount or COPY --from, here-documents) refuses the build, naming it, before
// anything runs: such a build is never run unheld.

#include "adapters/Sandbox/ContainerRunSpec.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quillmar::sandbox {

struct HeldBuildStep {
    enum class Kind { run, copy, makeFolder };
    Kind kind = Kind::run;
    // run: its argv; copy: the sources (relative to the build folder), then the destination
    // (absolute); makeFolder: the folder.
    QStringList arguments;
    // run: the step's variables (its ARGs and the ENVs so far), its folder and its user (empty:
    // the image's).
    QMap<QString, QString> environment;
    QString workdir;
    QString user;

    QUILLMAR_RECORD_FIELDS(HeldBuildStep, kind, arguments, environment, workdir, user)
};

struct HeldBuildPlan {
    QString baseImage;
    QList<HeldBuildStep> steps;
    // The commit's "--change" lines, in order, but for the entrypoint and the command.
    QStringList changes;
    // "ENTRYPOINT …" and "CMD …" when the Dockerfile sets them (an ENTRYPOINT alone empties the
    // command, as the builder does); none keeps the base image's.
    std::optional<QString> entrypoint;
    std::optional<QString> command;
    // Why the build cannot be held; empty when it can.
    QString refusal;
};

// The plan of `dockerfile`'s text.
[[nodiscard]] HeldBuildPlan planHeldBuild(const QString& dockerfile);

} // namespace quillmar::sandbox
