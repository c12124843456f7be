#pragma once
// A supervisor of real keys for the runtime's tests: its identity, the phones and workers it
// trusts (each with the private keys their side holds), and a runtime over a temporary
// workspace root whose log lines the test reads.

#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace quillmar::tests::supervisor_fixture {

inline QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0')));
}

// Raw private keys are `seed` repeated; the peer record holds their public halves.
struct Party {
    QUuid id;
    QByteArray signingPrivate;
    QByteArray agreementPrivate;

    explicit Party(int seed) : id(uuid(seed)), signingPrivate(32, char(seed)), agreementPrivate(32, char(seed + 100)) {}
    [[nodiscard]] QByteArray signingPublic() const
    {
        return crypto::Ed25519PrivateKey::fromRaw(signingPrivate).publicKey();
    }
    [[nodiscard]] QByteArray agreementPublic() const
    {
        return crypto::X25519PrivateKey::fromRaw(agreementPrivate).publicKey().rawRepresentation();
    }
    [[nodiscard]] SupervisorPeer peer(const QString& name) const
    {
        return SupervisorPeer{id, name, signingPublic(), agreementPublic(), std::nullopt};
    }
    [[nodiscard]] SupervisorWorkerGrant grant(const QString& channel,
                                              std::optional<QByteArray> breakGlass = std::nullopt) const
    {
        return SupervisorWorkerGrant{channel, agreementPublic(), signingPublic(), std::move(breakGlass)};
    }
};

inline const Party& self()
{
    static const Party party(1);
    return party;
}

inline SupervisorIdentity identity(QList<SupervisorPeer> peers = {}, QList<SupervisorWorkerGrant> workers = {})
{
    const Party& own = self();
    return SupervisorIdentity(uuid(90), QStringLiteral("beta-box"), DeviceID(own.id),
                              crypto::SecureBytes(own.signingPrivate), crypto::SecureBytes(own.agreementPrivate),
                              QStringLiteral("relay-token"), QStringLiteral("pairing-token"), std::move(peers),
                              std::move(workers), std::nullopt);
}

inline void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// No uplink and no worker channel: the runtime reaches no relay of its own.
inline supervisor::SupervisorRuntime::Loops quiet()
{
    supervisor::SupervisorRuntime::Loops loops;
    loops.uplink = [](QPointer<supervisor::SupervisorRuntime>, async::CancellationToken) -> QCoro::Task<void> {
        co_return;
    };
    loops.channel = [](QPointer<supervisor::SupervisorRuntime>, SupervisorWorkerGrant,
                       async::CancellationToken) -> QCoro::Task<void> { co_return; };
    return loops;
}

// A runtime over `root` with every log line kept.
struct Harness {
    QStringList lines;
    ManualClock clock{Date::fromUnixMilliseconds(1'740'820'500'250)};
    std::unique_ptr<supervisor::SupervisorRuntime> runtime;

    void create(const QString& root, SupervisorIdentity id, QUrl relay = QUrl(QStringLiteral("wss://relay.invalid")))
    {
        supervisor::SupervisorConfiguration configuration{std::move(relay), std::move(id),
                                                          QUrl::fromLocalFile(root + u'/')};
        runtime = runWithin(supervisor::SupervisorRuntime::create(
            std::move(configuration), [this](const QString& line) { lines.append(line); }, &clock));
    }
    [[nodiscard]] QStringList linesStarting(QStringView prefix) const
    {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }
    ~Harness()
    {
        if (runtime) {
            runWithin(runtime->stop());
            (void)runWithin(runtime->closeStores());
        }
    }
};

} // namespace quillmar::tests::supervisor_fixture
