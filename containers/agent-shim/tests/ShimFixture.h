#pragma once
// The agent shim of the source tree run by the machine's node as a child process, against a
// real ingest gateway on 127.0.0.1 started by the test, in an app folder of its own (work,
// inbox, outbox, …). The events of the worker it registers are gathered from its handle.

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include "EventWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::shimtest {

inline QString sourceRoot()
{
    return QStringLiteral(QUILLMAR_SOURCE_ROOT);
}

inline QString shimProgram()
{
    return sourceRoot() + QStringLiteral("/containers/agent-shim/src/shim.js");
}

class ShimOnHost : public ingest::fixture::IngestGatewayTest {
protected:
    void SetUp() override
    {
        m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (m_node.isEmpty())
            GTEST_SKIP() << "node is not installed";
        IngestGatewayTest::SetUp();
        ASSERT_TRUE(app.isValid());
        QDir().mkpath(workFolder());
    }

    void TearDown() override
    {
        if (shim.state() != QProcess::NotRunning) {
            shim.terminate();
            if (!waitForExit(5000)) {
                shim.kill();
                shim.waitForFinished(5000);
            }
        }
        if (gateway)
            gateway->stop();
    }

    [[nodiscard]] QString workFolder() const { return app.filePath(QStringLiteral("work")); }

    // The shim's environment: PATH, HOME and the app folder, the ingest variables for this
    // gateway, then `extra`.
    [[nodiscard]] QProcessEnvironment shimEnvironment(const QMap<QString, QString>& extra,
                                                      const QString& token = ingest::fixture::kGatewayToken) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), app.path());
        environment.insert(QStringLiteral("QUILLMAR_APP_ROOT"), app.path());
        environment.insert(QStringLiteral("QUILLMAR_INGEST_URL"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        environment.insert(QStringLiteral("QUILLMAR_INGEST_TOKEN"), token);
        environment.insert(QStringLiteral("QUILLMAR_WORKER_NAME"), QStringLiteral("box-1"));
        environment.insert(QStringLiteral("QUILLMAR_RUNTIME"), QStringLiteral("claude-code"));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            environment.insert(it.key(), it.value());
        return environment;
    }

    void startShim(const QProcessEnvironment& environment, const QStringList& arguments = {})
    {
        shim.setProcessEnvironment(environment);
        shim.setWorkingDirectory(app.path());
        shim.start(m_node, QStringList{shimProgram()} + arguments);
        ASSERT_TRUE(shim.waitForStarted(60000));
    }

    // Waits for the shim to end while the gateway, on this thread, keeps answering.
    bool waitForExit(int ms)
    {
        return tests::waitUntil([&] { return shim.state() == QProcess::NotRunning; }, ms);
    }

    // Waits for the shim's worker to register; its handle.
    std::shared_ptr<ingest::ExternalWorkerHandle> awaitRegistration(int ms = 15000)
    {
        tests::waitUntil([&] { return !registered.isEmpty() || shim.state() == QProcess::NotRunning; }, ms);
        return registered.isEmpty() ? nullptr : registered.front();
    }

    // Waits until the gathered events satisfy `done`.
    bool waitForEvents(const std::function<bool(const QList<WorkerEvent>&)>& done, int ms = 60000)
    {
        return tests::waitUntil(
            [&] {
                if (!registered.isEmpty())
                    events += ingest::fixture::drain(*registered.front()->events());
                return done(events);
            },
            ms);
    }

    template <typename Case>
    [[nodiscard]] QList<Case> all() const
    {
        QList<Case> found;
        for (const WorkerEvent& event : events) {
            if (const auto* kind = event.kind.as<Case>())
                found.append(*kind);
        }
        return found;
    }

    template <typename Case>
    bool waitFor(int count = 1, int ms = 60000)
    {
        return waitForEvents([&](const QList<WorkerEvent>&) { return all<Case>().size() >= count; }, ms);
    }

    [[nodiscard]] QString kindNames() const
    {
        QStringList names;
        for (const WorkerEvent& event : events)
            names.append(event.kind.caseName());
        return names.join(u' ');
    }

    [[nodiscard]] QByteArray shimErrors()
    {
        m_errors += shim.readAllStandardError();
        return m_errors;
    }

    QTemporaryDir app;
    QProcess shim;
    QList<WorkerEvent> events;

private:
    QString m_node;
    QByteArray m_errors;
};

} // namespace quillmar::shimtest
