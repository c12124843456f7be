#pragma once
// The Runtimes port as the terminal-session views' tests drive it: the terminal server cannot
// run here, so its answers (reports, screens, close and send outcomes) are scripted, every
// call is recorded, and an answer can be held until the test lets it go, so what a view shows
// while one is under way can be looked at. Everything else of the port reads as nothing.

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include <qcoro/qcorosignal.h>

#include <QStringList>

#include <deque>

namespace quillmar::runtimeviews::tests {

class ScriptedPanes final : public runtime::RuntimesHub {
    Q_OBJECT
public:
    using Report = runtime::CorrandelAnswer<corrandel::HostSurfaceReport>;
    using Screen = runtime::CorrandelAnswer<corrandel::CorrandelPaneText>;

    // Answers in order; the last one answers every later call.
    std::deque<Report> reports;
    std::deque<Screen> screens;
    std::optional<QString> closeFailure;
    std::optional<QString> sendFailure;
    // While set, every answer waits for `release`.
    bool holding = false;
    // "read local", "read host <name>", "close <pane> <worker> <here|host>", "screen <host> <pane>",
    // "send <line> <pane> <host>".
    QStringList calls;
    quint64 revision = 0;

    void release()
    {
        holding = false;
        Q_EMIT released();
    }
    void bumpRevision()
    {
        ++revision;
        Q_EMIT corrandelSurfaceRevisionChanged();
    }

    [[nodiscard]] std::optional<QString> ingestEndpoint() const override { return std::nullopt; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> storedIngestToken() override { co_return std::nullopt; }
    // The registered hosts the port reports.
    QList<VerifiedRuntimeHost> hosts;
    [[nodiscard]] QList<VerifiedRuntimeHost> runtimeHosts() const override { return hosts; }
    [[nodiscard]] qsizetype workerReadyHostCount() const override { return 0; }
    [[nodiscard]] std::optional<RuntimeHostHealth> hostHealth(const QString&) const override { return std::nullopt; }
    [[nodiscard]] QCoro::Task<HostVerification> verifyHost(QString, QString, qint64, QString) override
    {
        co_return QStringLiteral("not here");
    }
    void forgetHost(const QString&) override {}
    [[nodiscard]] QCoro::Task<std::optional<QString>> bridgeSecret(QString) override { co_return std::nullopt; }
    [[nodiscard]] QCoro::Task<void> storeBridgeSecret(QString, QString) override { co_return; }
    [[nodiscard]] QCoro::Task<void> removeBridgeSecret(QString) override { co_return; }

    [[nodiscard]] QCoro::Task<Report> readLocalCorrandelSurface() override
    {
        calls.append(QStringLiteral("read local"));
        co_await held();
        co_return next(reports);
    }
    [[nodiscard]] QCoro::Task<Report> readHostCorrandelSurface(VerifiedRuntimeHost host) override
    {
        calls.append(u"read host " + host.manifest.host);
        co_await held();
        co_return next(reports);
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> closeCorrandelPane(QString paneID, std::optional<WorkerID> worker,
                                                                         runtime::CorrandelSurfaceTarget target) override
    {
        calls.append(u"close " + paneID + u' ' + (worker ? worker->description() : QStringLiteral("none")) + u' '
                     + (target.host ? target.host->manifest.host : QStringLiteral("here")));
        co_await held();
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(closeFailure);
    }
    [[nodiscard]] QCoro::Task<Screen> readHostPane(VerifiedRuntimeHost host, QString paneID) override
    {
        calls.append(u"screen " + host.manifest.host + u' ' + paneID);
        co_await held();
        co_return next(screens);
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> sendPaneLine(QString line, QString paneID,
                                                                   runtime::CorrandelSurfaceTarget target) override
    {
        calls.append(u"send " + line + u' ' + paneID + u' '
                     + (target.host ? target.host->manifest.host : QStringLiteral("here")));
        co_await held();
        co_return std::as_const(sendFailure);
    }
    [[nodiscard]] quint64 corrandelSurfaceRevision() const override { return revision; }
    [[nodiscard]] QList<LeftCloudBoxRow> leftCloudBoxes() const override { return {}; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> terminateLeftCloudBox(QString, QString) override
    {
        co_return std::nullopt;
    }

    [[nodiscard]] qsizetype count(const QString& prefix) const
    {
        return std::ranges::count_if(calls, [&](const QString& call) { return call.startsWith(prefix); });
    }

Q_SIGNALS:
    void released();

private:
    QCoro::Task<void> held()
    {
        if (holding)
            co_await qCoro(this, &ScriptedPanes::released);
    }
    template <typename T>
    static T next(std::deque<T>& answers)
    {
        T answer = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return answer;
    }
};

} // namespace quillmar::runtimeviews::tests
