// How a Dockerfile is read for a build held in a box of the program's own: the steps and the
// commit's configuration it gives, and what it refuses before anything runs.

#include "adapters/Sandbox/HeldImageBuild.h"

#include "QuillmarCore/Sandbox/RecipeImageBake.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace quillmar::sandbox;
using namespace Qt::StringLiterals;

namespace {

TEST(HeldImageBuild, ReadsItsStepsVariablesAndConfiguration)
{
    const HeldBuildPlan plan = planHeldBuild(
        u"# syntax=docker/dockerfile:1\n"
        "ARG BASE_IMAGE=localhost/quillmar/base:bookworm\n"
        "ARG UNUSED\n"
        "FROM ${BASE_IMAGE} AS base\n"
        "ARG BASE_IMAGE\n"
        "ENV A=one \\\n"
        "    # a comment inside the continued line\n"
        "    B=\"two words\" C='$A' D=\\$A E=$A\n"
        // A pair sees the values before its line, as the builder's do.
        "ENV E=${A}-${MISSING:-none}${A:+!}${E}\n"
        "COPY sdk/typescript src/x.js /app/sdk/\n"
        "COPY [\"containers/shim\", \"dist\"]\n"
        "WORKDIR /app\n"
        "WORKDIR work\n"
        "USER 1000:1000\n"
        "RUN echo $A \\\n"
        " && true\n"
        "RUN [\"/bin/true\", \"x\"]\n"
        "LABEL k=\"v\" from=$BASE_IMAGE\n"
        "ENTRYPOINT [\"node\", \"/app/dist/shim.js\"]\n"_s);
    ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
    EXPECT_EQ(plan.baseImage, u"localhost/quillmar/base:bookworm"_s);
    // Two COPY, two WORKDIR and two RUN lines make the six steps. ENV, USER and LABEL make none:
    // they show in the state of later steps and in `changes`.
    ASSERT_EQ(plan.steps.size(), 6);
    EXPECT_EQ(plan.steps[0].kind, HeldBuildStep::Kind::copy);
    EXPECT_EQ(plan.steps[0].arguments, (QStringList{u"sdk/typescript"_s, u"src/x.js"_s, u"/app/sdk/"_s}));
    // A destination relative to the folder is taken from it; a single source keeps a file's name.
    EXPECT_EQ(plan.steps[1].arguments, (QStringList{u"containers/shim"_s, u"/dist"_s}));
    EXPECT_EQ(plan.steps[2].arguments, QStringList{u"/app"_s});
    // `WORKDIR work` is taken from the folder before it, /app, and so gives /app/work.
    EXPECT_EQ(plan.steps[3].arguments, QStringList{u"/app/work"_s});
    const HeldBuildStep& run = plan.steps[4];
    EXPECT_EQ(run.kind, HeldBuildStep::Kind::run);
    // $A stays unexpanded, for the shell to read at run time. The two spaces are the one before
    // the backslash and the one that begins the next line.
    EXPECT_EQ(run.arguments, (QStringList{u"/bin/sh"_s, u"-c"_s, u"echo $A  && true"_s}));
    EXPECT_EQ(run.workdir, u"/app/work"_s);
    EXPECT_EQ(run.user, u"1000:1000"_s);
    // The ARG line repeated after FROM brings the value given before FROM into the stage. UNUSED
    // has no value and is not repeated, so it is absent below.
    EXPECT_EQ(run.environment.value(u"BASE_IMAGE"_s), u"localhost/quillmar/base:bookworm"_s);
    EXPECT_EQ(run.environment.value(u"B"_s), u"two words"_s);
    // Single quotes in C and the backslash in D both keep the dollar sign literal.
    EXPECT_EQ(run.environment.value(u"C"_s), u"$A"_s);
    EXPECT_EQ(run.environment.value(u"D"_s), u"$A"_s);
    // Piece by piece: ${A} is `one`, then a dash, MISSING is unset and gives `none`, ${A:+!} gives
    // `!` because A is set, and the earlier E is empty.
    EXPECT_EQ(run.environment.value(u"E"_s), u"one-none!"_s);
    EXPECT_FALSE(run.environment.contains(u"UNUSED"_s));
    EXPECT_EQ(plan.steps[5].arguments, (QStringList{u"/bin/true"_s, u"x"_s}));
    // Expanded values are quoted again with the dollar escaped, so `$A` is not expanded a second
    // time. E appears twice, once for each ENV line: empty first, as A had no value before that
    // line. BASE_IMAGE has no ENV entry, since a build argument serves the steps and is not kept
    // in the image.
    EXPECT_EQ(plan.changes, (QStringList{u"ENV A=\"one\""_s, u"ENV B=\"two words\""_s, u"ENV C=\"\\$A\""_s,
                                         u"ENV D=\"\\$A\""_s, u"ENV E=\"\""_s, u"ENV E=\"one-none!\""_s, u"WORKDIR /app"_s,
                                         u"WORKDIR /app/work"_s, u"USER 1000:1000"_s,
                                         u"LABEL k=\"v\" from=localhost/quillmar/base:bookworm"_s}));
    // An entrypoint alone empties the base image's command, as the builder does.
    EXPECT_EQ(plan.entrypoint, u"ENTRYPOINT [\"node\", \"/app/dist/shim.js\"]"_s);
    EXPECT_EQ(plan.command, u"CMD []"_s);
}

// The Dockerfile a recipe's bake writes is read whole.
TEST(HeldImageBuild, ReadsARecipesBake)
{
    const std::optional<quillmar::sandboxrules::DerivedRecipeImage> derived =
        quillmar::sandboxrules::RecipeImageBake::derivedImage(
            u"research"_s, quillmar::sandboxrules::RecipeInstallManifest({u"ripgrep"_s}, {u"requests"_s}, {}, {}),
            u"quillmar/agent:claude"_s, std::nullopt);
    // Ends the test here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(derived.has_value());
    const HeldBuildPlan plan = planHeldBuild(derived->dockerfile);
    ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
    EXPECT_EQ(plan.baseImage, u"quillmar/agent:claude"_s);
    ASSERT_EQ(plan.steps.size(), 1);
    // The shell's command text is the last argument. Only a part of it is compared, so the rest of
    // the install command may change freely.
    EXPECT_TRUE(plan.steps[0].arguments.last().contains(u"node /app/dist/shim.js --install-only"_s));
    EXPECT_EQ(plan.steps[0].environment.value(u"QUILLMAR_BAKED_RECIPE"_s), u"research"_s);
    // No value at all means that the Dockerfile sets neither, which differs from the `CMD []` of
    // the first test, where an entrypoint empties the command.
    EXPECT_FALSE(plan.entrypoint.has_value());
    EXPECT_FALSE(plan.command.has_value());
}

// What a held build cannot read is refused before anything runs, never built another way.
TEST(HeldImageBuild, RefusesWhatItCannotHold)
{
    // `what` names the case in a failure's message. The last case hides its option in a variable,
    // so the image name has to be checked after expansion: $B becomes --privileged.
    const struct {
        const char* what;
        QString dockerfile;
    } cases[] = {
        {"no FROM", u"RUN true\n"_s},
        {"a second stage", u"FROM a\nRUN true\nFROM b\n"_s},
        {"scratch", u"FROM scratch\n"_s},
        {"ADD", u"FROM a\nADD https://example.com/x /x\n"_s},
        {"SHELL", u"FROM a\nSHELL [\"/bin/bash\", \"-c\"]\n"_s},
        {"a mount", u"FROM a\nRUN --mount=type=secret,id=k cat /run/secrets/k\n"_s},
        {"another stage's files", u"FROM a\nCOPY --from=b /x /x\n"_s},
        {"a here-document", u"FROM a\nRUN <<EOF\ntrue\nEOF\n"_s},
        {"a path out of the folder", u"FROM a\nCOPY ../secret /x\n"_s},
        {"an absolute source", u"FROM a\nCOPY /etc/shadow /x\n"_s},
        {"a wildcard", u"FROM a\nCOPY *.js /x/\n"_s},
        {"an unclosed quote", u"FROM a\nENV A=\"open\n"_s},
        {"an option for an image", u"ARG B=--privileged\nFROM $B\n"_s},
    };
    for (const auto& c : cases) {
        const HeldBuildPlan plan = planHeldBuild(c.dockerfile);
        EXPECT_FALSE(plan.refusal.isEmpty()) << c.what;
        // A refused plan must carry no steps, even those read before the refusal: the second-stage
        // case has a valid RUN ahead of its second FROM.
        EXPECT_TRUE(plan.steps.isEmpty()) << c.what;
    }
}

} // namespace
