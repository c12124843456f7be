#pragma once
// The network a worker on the supervisor's box runs on: held to the supervisor's own egress
// proxy and nothing else, as this computer's boxes are held to the companion's ports and its
// proxy.
//
// Each worker gets a holder of its network namespace: a container of the rules image (this
// supervisor's own iptables-restore, ip6tables-restore and sleep with the libraries they load,
// imported into the engine, nothing of the worker's image) on the workers' network, doing
// nothing. A helper container of the same image joins that namespace with NET_ADMIN alone and
// restores the rules there: output only to the namespace's own loopback, as replies, and as TCP
// to the supervisor's address at its proxy's port; anything else, IPv4 or IPv6, is refused at
// once. Only then is the worker run, in the holder's namespace, with the proxy in its
// HTTP_PROXY and HTTPS_PROXY, and in QUILLMAR_RELAY_PROXY for its relay link. Nothing of the worker's image has run before its rules are set,
// and the worker holds no NET_ADMIN to change them.
//
// The proxy lets a worker reach the relay and the model providers its agents are configured
// for (the well-known providers' hosts and the host of every "*_BASE_URL" variable of its
// start), refusing the private ranges but for those named hosts, each worker naming itself by
// a token of its own.
//
// What cannot be set refuses the start with the reason (`LaunchError::unconfined`); a worker
// is never run unheld. Every member runs on the supervisor's thread.

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::egressproxy {
class EgressProxy;
}

namespace quillmar::supervisor {

// The supervisor's egress proxy for its workers, started on the address they reach it at.
//
// What a restart needs is kept in the supervisor's state: the proxy's address and port in
// "worker-egress.json" of its folder, with each worker's grant (the hosts and ports it may
// reach, and the port its rules name). A worker's token is no file's: it is derived from the
// token key, a secret the supervisor keeps, and the worker's name, so the same token is granted
// again after a restart. The proxy listens on the kept port again; only when that is taken is
// another one used, and the workers whose rules name the old one are logged as reaching nothing
// (they stay held to the old port, never unconfined).
class SupervisorWorkerEgress {
public:
    // The hosts of the model providers an agent reaches by default.
    static const QStringList kProviderHosts;
    static constexpr QStringView kFileName = u"worker-egress.json";

    struct Keeping {
        // Where the file is kept; none keeps nothing, for one run.
        std::optional<QString> folder;
        // The secret the tokens are derived from; empty: a random one of this object's.
        QByteArray tokenKey;
        std::function<void(const QString& line)> log;
    };

    SupervisorWorkerEgress();
    explicit SupervisorWorkerEgress(Keeping keeping);
    ~SupervisorWorkerEgress();
    SupervisorWorkerEgress(const SupervisorWorkerEgress&) = delete;
    SupervisorWorkerEgress& operator=(const SupervisorWorkerEgress&) = delete;

    // The token key for a supervisor: an HMAC of a fixed label under its own signing key.
    [[nodiscard]] static QByteArray tokenKeyFrom(QByteArrayView signingKey);

    // The proxy's port on `address`, started there at the first call on the kept port when
    // there is one. Throws `unconfined` when it cannot listen there, or listens on another
    // address already.
    quint16 listen(const QString& address);
    // At the supervisor's start: with workers kept from an earlier run, the proxy listens on
    // their address again and their tokens are granted again with their grants. The number of
    // workers that reach the proxy again; a worker that cannot is logged.
    qsizetype resume();
    // A token for the worker, replacing an earlier one of its name, allowed the relay and
    // the providers of `environment`, kept with the port its rules name; the proxy variables
    // the worker is given.
    [[nodiscard]] QMap<QString, QString> grant(const QString& workerName, const QUrl& relayURL,
                                               const QMap<QString, QString>& environment);
    void release(const QString& workerName);
    [[nodiscard]] std::optional<QString> address() const { return m_address; }
    [[nodiscard]] std::optional<quint16> port() const;

    // What a worker may reach, as kept.
    struct Grant {
        QStringList hosts;
        // The hosts of `hosts` that may be on a private network.
        QStringList privateHosts;
        QList<int> ports;
        // The proxy's port the worker's rules name.
        quint16 rulesPort = 0;
    };

private:
    void registerGrant(const QString& workerName, const Grant& grant);
    [[nodiscard]] QString tokenFor(const QString& workerName) const;
    void save();
    void log(const QString& line) const;

    Keeping m_keeping;
    std::unique_ptr<egressproxy::EgressProxy> m_proxy;
    std::optional<QString> m_address;
    quint16 m_port = 0;
    // From the file: the address and port of the run that wrote it.
    std::optional<QString> m_keptAddress;
    quint16 m_keptPort = 0;
    QMap<QString, Grant> m_grants;
    QHash<QString, QString> m_tokens;
};

class SupervisorWorkerNetwork {
public:
    // What a held worker is run with: the network flags and the proxy's variables.
    struct Held {
        QStringList runArguments;
        QMap<QString, QString> environment;
    };

    virtual ~SupervisorWorkerNetwork() = default;
    // The worker's namespace made and held to the proxy. Throws `LaunchError::unconfined` (or
    // `refused` when the engine cannot be run), leaving nothing of the worker behind.
    [[nodiscard]] virtual QCoro::Task<Held> hold(SupervisorWorkerLauncher launcher,
                                                 SupervisorWorkerLauncher::Request request) = 0;
    // The holder removed and the worker's token withdrawn. Never fails.
    [[nodiscard]] virtual QCoro::Task<> release(SupervisorWorkerLauncher launcher, QString workerName) = 0;
};

// The road above, through the engine the launcher's client reaches.
class SupervisorEngineNetwork final : public SupervisorWorkerNetwork {
public:
    struct Settings {
        // The workers' own network, made when the engine lacks it.
        QString network = QStringLiteral("quillmar-workers");
        // The supervisor's own container, joined to that network so that its workers reach its
        // proxy there; none when the supervisor runs on the engine's host. One that does not
        // join (it shares its host's network) is reached, as the host is, at the network's
        // gateway.
        std::optional<QString> supervisorContainer;
    };

    static constexpr QStringView kRulesImagePrefix = u"localhost/quillmar-worker-rules:";
    // The variable naming the workers' network in place of "quillmar-workers".
    static constexpr QStringView kNetworkVariable = u"QUILLMAR_SUPERVISOR_NETWORK";
    // The label every holder carries, with the worker's container name.
    static constexpr QStringView kHolderLabel = u"io.quillmar.supervisor.holds";

    SupervisorEngineNetwork(Settings settings, std::shared_ptr<SupervisorWorkerEgress> egress);

    // The holder's container name for a worker's container.
    [[nodiscard]] static QString holderName(const QString& container);
    // The rules restored in a worker's namespace, one restore input per family in order
    // ("iptables", then "ip6tables").
    [[nodiscard]] static QList<std::pair<QString, QByteArray>> rulesInput(const QString& address, quint16 port);
    // The supervisor's own container when it runs in one: QUILLMAR_SUPERVISOR_CONTAINER when
    // set, else its host name when the engine marked the file system as a container's.
    [[nodiscard]] static std::optional<QString> ownContainer();

    [[nodiscard]] QCoro::Task<Held> hold(SupervisorWorkerLauncher launcher,
                                         SupervisorWorkerLauncher::Request request) override;
    [[nodiscard]] QCoro::Task<> release(SupervisorWorkerLauncher launcher, QString workerName) override;

private:
    Settings m_settings;
    std::shared_ptr<SupervisorWorkerEgress> m_egress;
    // The rules image once made or found.
    std::shared_ptr<std::optional<QString>> m_rulesImage = std::make_shared<std::optional<QString>>();
};

} // namespace quillmar::supervisor
