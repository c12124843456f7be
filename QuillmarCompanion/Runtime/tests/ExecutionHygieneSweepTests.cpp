// The container census over real Podman and over engines that fail or hang, and the execution
// hygiene sweep over the real session and event stores: which running steps are closed as
// died, put back to waiting as silent or over budget, or left alone.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// --- The census.

class CensusTest : public ::testing::Test, protected RemovalFixture {
protected:
    void SetUp() override
    {
        engines.live = true;
        ASSERT_TRUE(startHub());
    }

    SandboxService& sandbox() const { return *supervision().ports().removal.sandbox; }

    // An engine program that is a script of the test's own.
    QString script(const QString& name, const QByteArray& body) const
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }
};

TEST_F(CensusTest, anEngineThatFailsOrHangsLeavesEveryWorkerUncheckedAndRunningNamesAbsent)
{
    list(workerWith(u"Boxed"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"boxed-1"_s}}));
    list(workerWith(u"Native"_s, {}));
    struct Case {
        const char* name;
        QByteArray body;
    };
    const QList<Case> cases{{"fails", "exit 1"}, {"hangs", "exec sleep 30"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sandbox::ContainerEngineStatus status{sandbox::ContainerEngine::docker,
                                                    script(QString::fromUtf8(c.name), c.body)};
        sandbox().setContainerEngine(status);
        sandbox().setDockerEngine(status);
        RuntimeLogCapture log;
        const ContainerCensus census = runWithin(sandbox().containerCensus(std::chrono::seconds(1)));
        EXPECT_FALSE(census.runningNames.has_value());
        EXPECT_EQ(census.checkedNames, QSet<QString>{});
        EXPECT_EQ(census.uncheckedNames, (QSet<QString>{u"boxed-1"_s, u"Native"_s}));
        EXPECT_EQ(log.lines.filter(u"did not answer its listing"_s).size(), 1);
    }
    // No engine known at all: the same, without a listing.
    sandbox().setContainerEngine(std::nullopt);
    sandbox().setDockerEngine(std::nullopt);
    calls->clear();
    const ContainerCensus none = runWithin(sandbox().containerCensus());
    EXPECT_FALSE(none.runningNames.has_value());
    EXPECT_EQ(none.uncheckedNames.size(), 2);
    EXPECT_EQ(calls->filter(u"run "_s), QStringList{});
}

class PodmanCensusTest : public PodmanRuntimeTest {
protected:
    SandboxService& sandbox() const { return *supervision().ports().removal.sandbox; }
    void usePodman() const
    {
        // Docker only: both slots hold the one engine, which is listed once.
        const sandbox::ContainerEngineStatus podmanStatus{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setContainerEngine(podmanStatus);
        sandbox().setDockerEngine(podmanStatus);
    }
};

TEST_F(PodmanCensusTest, runningNamesCheckedWorkersAndNamesProtectedOnBothSidesOfTheListing)
{
    const QString up = m_run + u"-up"_s;
    const QString down = m_run + u"-down"_s;
    ASSERT_EQ(podman({u"run"_s, u"-d"_s, u"--name"_s, up, m_image}, 60000).first, 0);
    ASSERT_EQ(podman({u"create"_s, u"--name"_s, down, m_image}, 60000).first, 0);
    usePodman();
    list(workerWith(u"Up"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, up}}));
    list(workerWith(u"Down"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, down}}));
    // Apple Container's placement while only the Docker family is known: checked against it.
    list(workerWith(u"Sandboxed"_s, {{u"backend"_s, u"sandbox:local"_s}, {u"containerName"_s, m_run + u"-gone"_s}}));
    list(workerWith(u"Native"_s, {}));
    list(workerWith(u"Cloud"_s, {{u"backend"_s, u"remote:cloud"_s}, {u"containerName"_s, u"cloud-box"_s}}));
    Worker finished = workerWith(u"Done"_s, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, u"done-box"_s}});
    finished.setFinished(true);
    list(finished);

    sandbox().addParkedContainer(u"parked-before"_s);
    calls->clear();
    QCoro::Task<ContainerCensus> taking = sandbox().containerCensus();
    // While the engine lists: one name unparked, another parked, a box begun.
    sandbox().removeParkedContainer(u"parked-before"_s);
    sandbox().addParkedContainer(u"parked-during"_s);
    sandbox().pendingSandboxNames().insert(u"being-made"_s, sandbox::ContainerEngine::docker);
    const ContainerCensus census = runWithin(std::move(taking), std::chrono::seconds(60));

    EXPECT_EQ(calls->filter(u"run podman ps"_s).size(), 1);
    ASSERT_TRUE(census.runningNames.has_value());
    EXPECT_TRUE(census.runningNames->contains(up));
    EXPECT_FALSE(census.runningNames->contains(down));
    EXPECT_EQ(census.checkedNames, (QSet<QString>{up, down, m_run + u"-gone"_s}));
    EXPECT_EQ(census.uncheckedNames, (QSet<QString>{u"Native"_s, u"cloud-box"_s}));
    EXPECT_EQ(census.protectedNames, (QSet<QString>{u"parked-before"_s, u"parked-during"_s, u"being-made"_s}));
}

} // namespace
} // namespace quillmar::runtime::tests
