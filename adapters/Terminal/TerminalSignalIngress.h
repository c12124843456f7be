#pragma once
// What the loopback terminal-signal endpoint and the worker environment share, and the two
// pure steps of the endpoint: a posted body decoded into a request, and a request turned into
// a terminal signal for a worker the server resolved. The HTTP server (with its bearer-token
// check) calls `decode`, resolves the worker and the fallback session by its own means, then
// calls `signal`, and answers a refusal with its status code and {"error": raw value}.
//
// Every failure is a refusal; nothing is thrown or logged here. Pure functions; any thread.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "protocol/Messages/TerminalSignal.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <variant>

namespace quillmar::terminal {

class TerminalSignalIngress {
public:
    TerminalSignalIngress() = delete;

    static constexpr quint16 defaultPort = 8775;
    // Tried in this order, after a remembered port (which is not tried twice).
    static constexpr std::array<quint16, 4> candidatePorts{8775, 8776, 8777, 8778};
    // The user-defaults key of the bound port.
    static constexpr QStringView portDefaultsKey = u"companion.terminalSignalIngressPort";
    static constexpr QStringView path = u"/terminal-signal";
    // The keychain account of the endpoint's bearer token.
    static constexpr QStringView tokenAccount = u"quillmar.terminal.signal.ingress.token";
    static constexpr qsizetype maxBodyBytes = 16384;

    // The variables every terminal-hosted worker is given.
    struct EnvironmentKey {
        EnvironmentKey() = delete;
        // "http://127.0.0.1:<port>/terminal-signal"
        static constexpr QStringView notifyURL = u"QUILLMAR_NOTIFY_URL";
        static constexpr QStringView notifyToken = u"QUILLMAR_NOTIFY_TOKEN";
        // The upper-case worker UUID.
        static constexpr QStringView workerID = u"QUILLMAR_WORKER_ID";
        static constexpr QStringView sessionID = u"QUILLMAR_SESSION_ID";
    };

    // The JSON body of a post; each field under its own name.
    struct Request {
        QString kind;
        std::optional<QString> title;
        std::optional<QString> body;
        std::optional<QString> state;
        std::optional<qint64> percent;
        std::optional<QString> path;
        std::optional<QString> worker;
        std::optional<QString> session;

        // `worker` read as a UUID; none when missing or not one.
        [[nodiscard]] std::optional<WorkerID> workerID() const;

        void encode(JsonObjectWriter& out) const;
        static Request decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Request, kind, title, body, state, percent, path, worker, session)
    };

    QUILLMAR_NESTED_ENUM(Refusal, unauthorized, tooLarge, malformed, unknownKind, emptyContent, unknownWorker)
    // The HTTP status a refusal is answered with.
    [[nodiscard]] static int statusCode(Refusal refusal);

    [[nodiscard]] static std::variant<Request, Refusal> decode(QByteArrayView body);
    // `worker` is what the server resolved for the request (none: no known worker);
    // `arrivedAt` becomes the signal's time stamp.
    [[nodiscard]] static std::variant<TerminalSignal, Refusal> signal(const Request& request,
                                                                      const std::optional<WorkerID>& worker,
                                                                      const QString& fallbackSession, Date arrivedAt);
};

} // namespace quillmar::terminal
