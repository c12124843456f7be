// The base images read from Dockerfiles' FROM lines, with ARG defaults, stages, flags and the
// files that cannot be read.

#include "adapters/Cloud/DockerfileBaseImages.h"

#include "QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::cloud;

// Runs each small Dockerfile through parse() and compares the images in order. In the first row
// the quotes around debian:12 go, ${BASE}-slim becomes debian:12-slim, "build" is remembered as a
// stage and so adds nothing, and node:22 follows.
TEST(DockerfileBaseImages, FromLinesGiveTheirImages)
{
    // Some rows turn on one detail. With A=1 and AB=2, "$AB" must give 2; replacing the shorter
    // name first would give "1B". "FROM base AS base" yields nothing, so the stage name counts
    // already on its own line. An image that still holds a "$" is left out.
    const struct {
        const char* label;
        const char* dockerfile;
        QStringList images;
    } cases[] = {
        {"quoted default, stage recorded, stage not an image",
         "ARG BASE='debian:12'\nFROM ${BASE}-slim AS build\nRUN make\nFROM build\nFROM node:22\n",
         {QStringLiteral("debian:12-slim"), QStringLiteral("node:22")}},
        {"platform flag passed over", "FROM --platform=linux/arm64 node:22\n", {QStringLiteral("node:22")}},
        {"only flags", "FROM --platform=linux/arm64\n", {}},
        {"ARG without a default leaves a $", "ARG TAG\nFROM node:$TAG\n", {}},
        {"lower-case keyword, indented", "  from\talpine:3 \n", {}},
        {"lower-case keyword", "from alpine:3\n", {QStringLiteral("alpine:3")}},
        {"scratch", "FROM scratch\n", {}},
        {"SCRATCH is an image", "FROM SCRATCH\n", {QStringLiteral("SCRATCH")}},
        {"stage names compare exactly", "FROM debian:12 as build\nFROM Build\n",
         {QStringLiteral("debian:12"), QStringLiteral("Build")}},
        {"stage named on its own line", "FROM base AS base\n", {}},
        {"longest name first", "ARG A=1\nARG AB=2\nFROM img:$AB\n", {QStringLiteral("img:2")}},
        {"later ARG replaces", "ARG V=1\nARG V=\"2\"\nFROM node:${V}\n", {QStringLiteral("node:2")}},
        {"repeats once, first position", "FROM a:1\nFROM b:1\nFROM a:1\n", {QStringLiteral("a:1"), QStringLiteral("b:1")}},
        {"tab makes one token", "FROM\tnode:22\n", {}},
        {"carriage returns and blank lines", "\r\n\r\nFROM node:22\r\nFROM  alpine\r\n",
         {QStringLiteral("node:22"), QStringLiteral("alpine")}},
        {"continuation not joined", "FROM \\\n  node:22\n", {QStringLiteral("\\")}},
        {"other instructions ignored", "RUN FROM x\nCOPY . .\n", {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(DockerfileBaseImages::parse(QString::fromUtf8(item.dockerfile)), item.images);
    }
}

TEST(DockerfileBaseImages, BothFilesAgentFirstWithoutRepeats)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Uses EXPECT because a failed ASSERT returns without a value, which a lambda that returns the
    // path can't do. The file is closed, and so flushed, when the lambda ends, before anything
    // reads it.
    const auto write = [&folder](const char* name, const QByteArray& bytes) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString agent = write("agent", "FROM node:22 AS deps\nFROM deps\nFROM debian:12\n");
    const QString supervisor = write("supervisor", "FROM swift:6\nFROM debian:12\n");
    // 0xE9 followed by a colon is not valid UTF-8. The file then gives no images at all, rather
    // than a name with a replaced character.
    const QString notUtf8 = write("latin1", "FROM caf\xe9:1\n");

    // "deps" is a stage of the agent's file and is left out. debian:12 stands in both files and
    // keeps its place from the first, ahead of swift:6.
    EXPECT_EQ(DockerfileBaseImages::bases(agent, supervisor),
              (QStringList{QStringLiteral("node:22"), QStringLiteral("debian:12"), QStringLiteral("swift:6")}));
    EXPECT_EQ(DockerfileBaseImages::bases(std::nullopt, supervisor),
              (QStringList{QStringLiteral("swift:6"), QStringLiteral("debian:12")}));
    // A path to a file that does not exist counts the same as no path: the other file's images are
    // still returned.
    EXPECT_EQ(DockerfileBaseImages::bases(folder.filePath(QStringLiteral("missing")), supervisor),
              (QStringList{QStringLiteral("swift:6"), QStringLiteral("debian:12")}));
    EXPECT_EQ(DockerfileBaseImages::bases(notUtf8, std::nullopt), QStringList());
    EXPECT_EQ(DockerfileBaseImages::bases(std::nullopt, std::nullopt), QStringList());
}
