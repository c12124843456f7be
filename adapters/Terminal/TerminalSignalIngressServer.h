#pragma once
// The loopback endpoint that programs in a worker's panes post terminal signals to: one
// route, "/terminal-signal", on 127.0.0.1 at the first free port of its candidates (the port
// bound last time first), behind a bearer token kept in the keychain. An accepted post is
// decoded and cleaned by TerminalSignalIngress, its worker resolved by the owner, and handed
// to `deliver`; its "200 {"ok":true}" goes out only once `deliver` has returned, so a sender
// that waits for its answer knows the signal has reached the runtime.
//
// The token is checked on the request's head, in constant time, before its route, method or
// body are looked at: a caller without it is answered 401 {"error":"unauthorized"} whatever
// it asked for, and none of its body is read. The token never goes to a log, the defaults
// store or a command line; a refusal is logged by its kind only.
//
// A token is minted only when the keychain holds none (or only an empty item, or one that is
// not text). When it cannot be read (a locked keyring, no Secret Service) the endpoint stays
// closed for this launch rather than replace a token that panes may still hold.
//
// Thread: made, started and served on one thread with an event loop (the main thread), which
// is where `deliver` and `resolveWorker` are awaited. Once listening it stays so until it is
// destroyed, which closes every connection.

#include "adapters/Terminal/TerminalSignalIngress.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::http {
class ConnectionBudget;
struct HttpReply;
struct HttpRequest;
} // namespace quillmar::http

namespace quillmar::terminal {

struct TerminalSignalIngressServerState;

class TerminalSignalIngressServer {
public:
    using Refusal = TerminalSignalIngress::Refusal;
    // Hands an accepted signal to the runtime.
    using Deliver = std::function<QCoro::Task<void>(TerminalSignal signal)>;
    // The worker a request speaks for, from the worker it named (none when it named no UUID)
    // and its session name; none when no worker can be told.
    using ResolveWorker = std::function<QCoro::Task<std::optional<WorkerID>>(std::optional<WorkerID> worker, QString session)>;

    struct Options {
        // Tried in this order after a remembered port.
        std::vector<quint16> candidatePorts{TerminalSignalIngress::candidatePorts.begin(),
                                            TerminalSignalIngress::candidatePorts.end()};
        // The keychain service the token is kept under (the companion's).
        QString keychainService = QStringLiteral("com.dallowmere.quillmar");
        // The process's budget of connections, which every loopback server of the process
        // shares; none leaves only this server's own limit of 64.
        std::shared_ptr<http::ConnectionBudget> budget;
    };

    static constexpr int maxConnections = 64;

    TerminalSignalIngressServer(Deliver deliver, ResolveWorker resolveWorker, UserDefaults& defaults, const Clock& clock,
                                Options options);
    TerminalSignalIngressServer(Deliver deliver, ResolveWorker resolveWorker, UserDefaults& defaults, const Clock& clock);
    TerminalSignalIngressServer(const TerminalSignalIngressServer&) = delete;
    TerminalSignalIngressServer& operator=(const TerminalSignalIngressServer&) = delete;
    ~TerminalSignalIngressServer();

    // Opens the listener unless it is open; the bound port, or none when the endpoint stays
    // closed (no token, or no candidate port free).
    [[nodiscard]] QCoro::Task<std::optional<quint16>> start();
    [[nodiscard]] std::optional<quint16> boundPort() const;

    // The answer to one request, checked in the order the listener checks it (token, route,
    // method, size) and then decoded, resolved and delivered.
    [[nodiscard]] QCoro::Task<http::HttpReply> handle(http::HttpRequest request);

    // {"error": the refusal's name} with its status.
    [[nodiscard]] static http::HttpReply errorResponse(Refusal refusal);

    // The token in the keychain; none when there is no usable one or it cannot be read.
    [[nodiscard]] QCoro::Task<std::optional<QString>> storedToken() const;
    // The stored token, or a new one stored when the keychain has none; none when the
    // keychain cannot be read or written.
    [[nodiscard]] QCoro::Task<std::optional<QString>> ensureToken() const;

private:
    std::shared_ptr<TerminalSignalIngressServerState> m_state;
};

} // namespace quillmar::terminal
