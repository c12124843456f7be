#pragma once
// The side of the Corrandel link that changes a server for the workers: input to a pane,
// closing it, and the reconcile run that makes the server host every surface the companion
// wants (creating missing panes, restarting dead ones, reporting display metadata), built on
// the reconciler's plan. No run ever closes a pane: orphans and foreign panes are only
// recorded.
//
// A control is an immutable value, copied and used from any thread with an event loop. Its
// operations are request and reply exchanges one after the other. Reconcile runs against
// one server endpoint are serialised in call order across every control of the process: two
// runs that both listed the server before either created a pane would otherwise start the
// same worker's command twice, two agents in one folder.

#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Corrandel/CorrandelReconciler.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <optional>

namespace quillmar::corrandel {

enum class CorrandelControlErrorCode { layoutReturnedNoPane, noWorkspace, serverError, unexpectedResult };

class CorrandelControlError : public ErrorWithCode<CorrandelControlErrorCode> {
public:
    // A layout was applied but the server's layout lists no pane; `worker` is the upper-case
    // UUID text.
    [[nodiscard]] static CorrandelControlError layoutReturnedNoPane(const QString& worker);
    // The workspace list or creation answered with something unusable.
    [[nodiscard]] static CorrandelControlError noWorkspace(const QString& detail);
    [[nodiscard]] static CorrandelControlError serverError(const QString& code, const QString& serverMessage);
    // A result of another kind than asked for.
    [[nodiscard]] static CorrandelControlError unexpectedResult(const QString& detail);

    // The worker (`layoutReturnedNoPane`), the detail, or the server's message (`serverError`);
    // texts from the server are its own (log them through `text::loggable`).
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }
    // The server's error code (`serverError` only).
    [[nodiscard]] const QString& serverCode() const noexcept { return m_serverCode; }
    // The case and its payload, for failure lines.
    [[nodiscard]] QString rendering() const;

    friend bool operator==(const CorrandelControlError& a, const CorrandelControlError& b)
    {
        return a.code() == b.code() && a.m_detail == b.m_detail && a.m_serverCode == b.m_serverCode;
    }

private:
    CorrandelControlError(CorrandelControlErrorCode code, QString message, QString detail, QString serverCode = {});
    QString m_detail;
    QString m_serverCode;
};

struct CorrandelReconcileOutcome {
    // Surfaces whose pane is alive and was kept.
    QHash<CorrandelSurfaceID, QString> reused;
    // Surfaces for which the run created a pane.
    QHash<CorrandelSurfaceID, QString> created;
    // Surfaces whose dead pane's tab was replaced; the new pane.
    QHash<CorrandelSurfaceID, QString> respawned;
    // Surfaces whose pane was kept untouched because its liveness is unknown.
    QHash<CorrandelSurfaceID, QString> unestablished;
    // Panes labelled for surfaces nobody wants: reported, never touched.
    QHash<CorrandelSurfaceID, QString> orphans;
    // Panes without a companion label, in plan order: never touched.
    QStringList foreignPaneIDs;
    // One line per failed step, in the order they failed.
    QStringList failures;

    // "N reused · N created · N respawned · N unknown · N orphan · N foreign · N failed".
    [[nodiscard]] QString summary() const;
    friend bool operator==(const CorrandelReconcileOutcome&, const CorrandelReconcileOutcome&) = default;
};

class CorrandelControl {
public:
    // The one workspace the control creates panes in.
    static inline const QString workspaceLabel = QStringLiteral("quillmar");

    struct Workspace {
        QString workspaceID;
        // The new workspace's active tab, which the first layout may take over.
        std::optional<QString> replaceableTabID;
        friend bool operator==(const Workspace&, const Workspace&) = default;
    };

    CorrandelControl(CorrandelClient client, QString sessionLabel, QString runtimeLabel, QString homeCwd);

    // The single-pane operations: the reply's result, whatever its kind. An error reply
    // throws `serverError`; the client's errors pass through. Text goes as given, with no
    // line feed or key press added.
    [[nodiscard]] QCoro::Task<CorrandelResult> sendText(QString paneID, QString text) const;
    [[nodiscard]] QCoro::Task<CorrandelResult> sendKeys(QString paneID, QStringList keys) const;
    [[nodiscard]] QCoro::Task<CorrandelResult> terminate(QString paneID) const;

    // The reconcile run's steps.

    // The first workspace labelled exactly "quillmar", else a new one in `homeCwd`.
    [[nodiscard]] QCoro::Task<Workspace> ensureWorkspace() const;
    // The surface as a one-pane layout in place of a tab or in a workspace; the new pane.
    // The pane's environment (provider keys, the signal token) is in the request line: it is
    // never logged, and sent only through a local client, whose server's peer is checked (a
    // remote one throws `transportFailed` before sending a surface with an environment).
    [[nodiscard]] QCoro::Task<QString> openSurface(DesiredWorkerSurface desired, QString targetID, bool targetIsTab) const;
    // Never throws: a failure adds one "metadata " line to `failures`.
    [[nodiscard]] QCoro::Task<void> reportMetadata(CorrandelSurfaceID surface, QString paneID, QStringList* failures) const;
    // Never throws: a pane whose surface has no marker is not asked and has no entry.
    [[nodiscard]] QCoro::Task<CorrandelLivenessMap> probeLiveness(QList<CorrandelWorkerPane> matched,
                                                                  QList<DesiredWorkerSurface> desired) const;

    // Probes, lists, sorts, plans and carries out the plan. Throws only from the probe, the
    // listing and the workspace step; once actions begin the run completes.
    [[nodiscard]] QCoro::Task<CorrandelReconcileOutcome> reconcile(QList<DesiredWorkerSurface> desired) const;

    // "quillmar · " and the worker's short id, then " · " and the first eight characters of
    // the tab for any tab but "main".
    [[nodiscard]] static QString tabLabel(const DesiredWorkerSurface& desired);

    [[nodiscard]] const CorrandelClient& client() const noexcept { return m_client; }
    [[nodiscard]] const QString& sessionLabel() const noexcept { return m_sessionLabel; }
    [[nodiscard]] const QString& runtimeLabel() const noexcept { return m_runtimeLabel; }
    [[nodiscard]] const QString& homeCwd() const noexcept { return m_homeCwd; }

private:
    [[nodiscard]] QCoro::Task<CorrandelReconcileOutcome> reconcileNow(QList<DesiredWorkerSurface> desired) const;

    CorrandelClient m_client;
    QString m_sessionLabel;
    QString m_runtimeLabel;
    QString m_homeCwd;
};

} // namespace quillmar::corrandel
