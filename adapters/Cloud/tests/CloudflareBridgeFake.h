#pragma once
// A loopback fake of the cloud sandbox bridge over https (the test authority's "localhost"
// certificate): the health probe, sandbox creation and deletion, the exec event stream and a
// file store of its own per sandbox, each route under an optional sub-path, every request
// checked for the bearer key and recorded. Tests script what a command "does" and can answer
// any request in their own way instead.
//
// Thread: the test's main thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::cloud::testing {

struct BridgeRequest {
    QByteArray method;
    // The request target as it arrived (path and query), sub-path included.
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    // "METHOD target".
    [[nodiscard]] QString line() const;
};

struct BridgeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Keeps the connection open without an answer.
    bool never = false;

    [[nodiscard]] static BridgeReply silence() { return {200, {}, {}, true}; }
};

class CloudflareBridgeFake {
public:
    // A sandbox's files, by workspace-relative path.
    using Files = QHash<QString, QByteArray>;
    // What a command does in the sandbox: it may change the files; it answers the stream body.
    using Command = std::function<QByteArray(Files& files, const QStringList& argv)>;
    // Answers a request instead of the bridge; none lets the bridge answer.
    using Intercept = std::function<std::optional<BridgeReply>(const BridgeRequest& request)>;

    CloudflareBridgeFake(const QSslCertificate& certificate, const QSslKey& key, QByteArray apiKey,
                         QByteArray subPath = {});
    ~CloudflareBridgeFake();
    CloudflareBridgeFake(const CloudflareBridgeFake&) = delete;
    CloudflareBridgeFake& operator=(const CloudflareBridgeFake&) = delete;

    // "https://localhost:<port>" + the sub-path.
    [[nodiscard]] QUrl url() const;
    [[nodiscard]] quint16 port() const;

    void setCommand(Command command);
    void setIntercept(Intercept intercept);
    void setHealthStatus(int status);

    [[nodiscard]] QList<BridgeRequest> requests() const;
    // "METHOD target" of each request, in order.
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] Files files(const QString& sandboxID) const;
    [[nodiscard]] QStringList liveSandboxes() const;
    [[nodiscard]] QStringList deletedSandboxes() const;

    // An event-stream body: each pair is an event name and its data text.
    [[nodiscard]] static QByteArray stream(const QList<std::pair<QByteArray, QByteArray>>& events);
    // The "stdout"/"stderr" data of a chunk and the "exit" data of a code.
    [[nodiscard]] static QByteArray base64(const QByteArray& bytes) { return bytes.toBase64(); }
    [[nodiscard]] static QByteArray exitData(int code);

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::cloud::testing
