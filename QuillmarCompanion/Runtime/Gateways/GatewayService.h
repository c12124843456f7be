#pragma once
// The runtime's state of its gateways: the folders (symbolic links resolved) in which a Claude
// Code worker was started natively, each with that worker, so that the tagged-session hook can
// file a session's requests under the worker; and the names the user gave agents opened in a
// terminal on a folder, for the tagged worker that session becomes. Main thread only; every
// change is announced once.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace quillmar::runtime {

class GatewayService final : public QObject {
    Q_OBJECT
public:
    using WorkersByFolder = QHash<QString, WorkerID>;
    using NamesByFolder = QHash<QString, QString>;

    explicit GatewayService(QObject* parent = nullptr);

    [[nodiscard]] const WorkersByFolder& tagLaunchedWorkers() const { return m_tagLaunchedWorkers.get(); }
    // Replaces an earlier entry for the folder.
    void setTagLaunchedWorker(const QString& resolvedFolder, const WorkerID& worker);
    // Drops every folder of the worker; nothing is announced when it has none.
    void forgetTagLaunchedWorker(const WorkerID& worker);
    // Folder path (symbolic links resolved) to the name its tagged worker should get.
    [[nodiscard]] const NamesByFolder& tagPreferredNames() const { return m_tagPreferredNames.get(); }
    // Replaces an earlier name for the folder.
    void setTagPreferredName(const QString& resolvedFolder, const QString& name);

    // The tag gateway's token: a lower-case UUID made once per launch and kept in memory only;
    // the hooks read it from the owner-only discovery file (TagInstall).
    [[nodiscard]] QString tagGatewayToken();
    // The agent side of tagged sessions in the user's home (TagInstall::installTagHooks), and the
    // discovery file with this launch's token that the hooks read.
    void installTagHooks() const;
    [[nodiscard]] bool writeTagGatewayDiscovery(quint16 port);
    void removeTagGatewayDiscovery() const;

Q_SIGNALS:
    void tagLaunchedWorkersChanged();
    void tagPreferredNamesChanged();

private:
    Tracked<WorkersByFolder> m_tagLaunchedWorkers{[this] { Q_EMIT tagLaunchedWorkersChanged(); }};
    Tracked<NamesByFolder> m_tagPreferredNames{[this] { Q_EMIT tagPreferredNamesChanged(); }};
    QString m_tagGatewayToken;
};

} // namespace quillmar::runtime
