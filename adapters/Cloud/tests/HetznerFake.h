#pragma once
// A loopback stand-in for the Hetzner Cloud REST API as the client uses it: firewalls and
// servers under "/v1", kept in memory so a test checks what an operation left at the
// provider, with the bearer token checked on every request (a wrong one is answered 401).
// A server comes up running at the fake's launch address; deleting a server leaves its
// firewall for the client to delete, held "applied" (a deletion answered 422
// "resource_in_use") for as many asks as `holdFirewallsAfterDeletion` says, as Hetzner does
// while it deletes the server in the background. Firewalls carry labels, may be relabelled
// (PUT) and are listed by one "key==value" label selector.
//
// Thread: the test's main thread.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::testing {

class HetznerFake {
public:
    static constexpr QStringView kToken = u"hz-fake-token-1c9e";

    struct Firewall {
        qint64 id = 0;
        QString name;
        // The source ranges of its inbound rules.
        QStringList sources;
        QJsonObject labels;
        // Deletions still refused as "applied" although no server holds it any more.
        int heldFor = 0;
    };
    struct Server {
        qint64 id = 0;
        QString name;
        QString location;
        QString serverType;
        std::optional<QString> address;
        QJsonObject labels;
        QList<qint64> firewalls;
        // The cloud-init user data it was created with.
        QString userData;
    };

    HetznerFake();
    ~HetznerFake();
    HetznerFake(const HetznerFake&) = delete;
    HetznerFake& operator=(const HetznerFake&) = delete;

    // "http://127.0.0.1:<port>/v1".
    [[nodiscard]] QUrl url() const;
    void setLaunchAddress(std::optional<QString> address);
    // How many deletions of a deleted server's firewall are refused as still applied.
    void holdFirewallsAfterDeletion(int asks);
    // Every firewall held after its server's deletion is released at once.
    void releaseFirewalls();
    // The creation reply leaves out the server's id (the server is made all the same); it is
    // listed by name ("GET /servers?name=").
    void omitServerIDOnCreate(bool omit);

    [[nodiscard]] QList<Firewall> firewalls() const;
    [[nodiscard]] QList<Server> servers() const;
    // "METHOD path" of every request, in order.
    [[nodiscard]] QStringList log() const;

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::testing
