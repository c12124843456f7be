#pragma once
// One ingest gateway as the test sets it: the tokens it accepts and revokes, the handlers it is
// given and the starts it is asked for, each answered with the next scripted port.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar::runtime::tests {

struct IngestStart {
    std::optional<quint16> port;
    QString host;
    friend bool operator==(const IngestStart&, const IngestStart&) = default;
};

// With a log, the starts and stops are written into it as "<name> start on <host><what
// `startNote` says>" and "<name> stop".
class RecordingIngestGateway final : public IIngestGateway {
public:
    RecordingIngestGateway();
    RecordingIngestGateway(CallLog log, QString name);
    ~RecordingIngestGateway() override;

    // Kept in `accepted` and `grants`.
    void acceptToken(const QString& token, IngestTokenGrant grant) override;
    // Kept in `revoked`, its grant dropped.
    void revokeToken(const QString& token) override;
    // Whether `live` holds the name.
    bool hasLiveSession(const QString& workerName) const override;
    void setHostCapability(HostCapability handler) override;
    void setResolveWorkerID(ResolveWorkerID lookup) override;
    // Kept in `callbacks`, counted in `callbackSets`.
    void setCallbacks(IngestCallbacks given) override;
    // Kept in `starts`; after `startTakes` (when not zero), the next of `outcomes`, or `port`
    // once they are used up; a failure where that is none.
    QCoro::Task<quint16> start(std::optional<quint16> port, QString host) override;
    void stop() override;

    CallLog log;
    QString name;
    std::function<QString()> startNote;
    std::chrono::milliseconds startTakes{0};
    QList<std::optional<quint16>> outcomes;
    std::optional<quint16> port;
    QList<IngestStart> starts;
    QStringList accepted;
    QHash<QString, IngestTokenGrant> grants;
    QStringList revoked;
    QSet<QString> live;
    HostCapability capability;
    ResolveWorkerID resolve;
    IngestCallbacks callbacks;
    int callbackSets = 0;
};

} // namespace quillmar::runtime::tests
