#pragma once
// The loopback server through which the browser extension files captured pages into cases:
// "/capture" takes one capture and "/cases" lists the cases it may go to, both POST, on
// 127.0.0.1 at the first free port of its candidates (the port bound last time first),
// behind a bearer token kept in the keychain. While it listens, its port and the case list
// are published in the app-group suite for the other programs of the group; `stop` removes
// them again.
//
// The token is checked on the request's head, in constant time, before its route, method or
// body are looked at: a caller without it is answered 401 {"error":"bad token"} whatever it
// asked for, and none of its body is read. A capture is read as strict JSON (a duplicate key
// or a lone surrogate is refused with 400), and captures past the filing rate get 429. The token never goes to a log, the defaults, the
// shared suite or a command line; a refusal is logged by its kind only.
//
// A token is minted only when the keychain answers that it holds none (or only an empty item,
// or one that is not text). When it cannot be read (a locked keyring, no Secret Service) the
// server stays closed rather than replace a token the extension may still hold.
//
// Thread: made, started and served on the main thread, where `ingest` and `cases` are
// awaited. Several requests may be in flight while they await; a stop may come between them.
// The listener's handler holds the server weakly: a dropped server answers 503 with no body.

#include "QuillmarCore/Capture/CaptureContainer.h"
#include "models/Capture/BrowserCapture.h"
#include "models/Capture/CaptureIngestResult.h"

#include <QByteArray>
#include <QList>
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

namespace quillmar::runtime {

struct CaptureIngressServerState;

class CaptureIngressServer {
public:
    // Files one capture; none when the sessions are not available. (The runtime's capture
    // ingest function.)
    using Ingest = std::function<QCoro::Task<std::optional<CaptureIngestResult>>(BrowserCapture)>;
    // The cases a capture may be filed into, at the moment of the call (the runtime's case
    // list function).
    using Cases = std::function<QList<CaptureCase>()>;

    static constexpr quint16 kDefaultPorts[] = {8765, 8766, 8767, 8768};
    // The standard defaults' key of the port bound last; also the suite's.
    static constexpr QStringView kPortKey = CaptureContainer::kIngressPortKey;
    static constexpr int kMaxConnections = 64;

    struct Options {
        // Tried in this order after a remembered port.
        std::vector<quint16> candidatePorts{std::begin(kDefaultPorts), std::end(kDefaultPorts)};
        // The keychain service the token is kept under (the companion's).
        QString keychainService = QStringLiteral("com.dallowmere.quillmar");
        QString appGroup = CaptureContainer::kAppGroupIdentifier.toString();
        // The process's budget of connections shared by its loopback servers; none leaves only
        // this server's own limit.
        std::shared_ptr<http::ConnectionBudget> budget;
        // How fast captures are filed: `burst` at once, then `perSecond` on the server's
        // clock; one past that is answered 429 and files nothing, so a local peer cannot fill
        // the case list.
        double captureBurst = 5;
        double capturesPerSecond = 1;
    };

    CaptureIngressServer(Ingest ingest, Cases cases, UserDefaults& defaults, const Clock& clock, Options options);
    CaptureIngressServer(Ingest ingest, Cases cases, UserDefaults& defaults, const Clock& clock);
    CaptureIngressServer(const CaptureIngressServer&) = delete;
    CaptureIngressServer& operator=(const CaptureIngressServer&) = delete;
    ~CaptureIngressServer();

    // Fetches the token, binds the first free candidate and publishes the port; the bound
    // port, or none when the server stays closed (no token, no free port). When it already
    // listens, its port and nothing else.
    [[nodiscard]] QCoro::Task<std::optional<quint16>> start();
    // Closes the listener at once (connections in flight are dropped unanswered) and
    // unpublishes. The port stays in the standard defaults for the next start.
    void stop();
    [[nodiscard]] std::optional<quint16> boundPort() const;
    [[nodiscard]] bool isListening() const;

    // Takes the token the keychain holds now (none when none), after the user rotated it;
    // nothing is republished.
    [[nodiscard]] QCoro::Task<void> reloadToken();

    // Writes the list under "companion.captureCases" unless it is byte for byte the list
    // written last; nothing when the suite cannot be opened.
    void publishCases(const QList<CaptureCase>& cases);
    // Removes the port, the token (which older runs wrote there) and the case list from the
    // suite and forgets the list written last.
    void unpublish();

    // The answer to one request: token, route, method, size, decoding, then `ingest` or
    // `cases`.
    [[nodiscard]] QCoro::Task<http::HttpReply> handle(http::HttpRequest request);

    // The keychain's token; none when absent, unreadable, empty or not text.
    [[nodiscard]] QCoro::Task<std::optional<QString>> storedToken() const;
    // The stored token, or a new one stored when the keychain holds none; none when the
    // keychain cannot be read or written.
    [[nodiscard]] QCoro::Task<std::optional<QString>> ensureToken() const;
    // The same two under a keychain service, with no server made; and the token's item
    // removed, so that the next `ensureToken` mints a new one (the keyring's status is not
    // reported).
    [[nodiscard]] static QCoro::Task<std::optional<QString>> storedTokenUnder(QString service);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> ensureTokenUnder(QString service);
    [[nodiscard]] static QCoro::Task<void> deleteTokenUnder(QString service);
    // Publishes the port in the suite when there is a token. The token itself stays in the
    // keychain: nothing in the group reads it from the suite.
    static void publishEndpoint(quint16 port, const std::optional<QString>& token, QStringView appGroup);

private:
    std::shared_ptr<CaptureIngressServerState> m_state;
};

} // namespace quillmar::runtime
