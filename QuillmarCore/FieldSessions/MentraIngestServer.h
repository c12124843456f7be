#pragma once
// The local media server of one field session: a mediamtx child started with a configuration
// written for the session. The glasses publish on the local network over WHIP (the default) or
// RTMP (the fallback), both listening at once on this computer's LAN address only; the stream
// is read back over RTSP and low-latency HLS on 127.0.0.1 only.
//
// Publishing takes the session's own credential: a user and a random 128-bit password made
// for each start, handed to the phone inside the publish addresses (the WHIP URL's user
// information, the RTMP URL's "user" and "pass" query) and written into the configuration
// only as the password's SHA-256. mediamtx refuses a publish without it. Reading takes a second
// credential of the session's own, made the same way and written the same way, given only to
// this computer's readers inside the read addresses' user information, and allowed from this
// computer only. Neither password nor an address holding one is logged.
//
// mediamtx is an outside program: the setting "companion.mediamtxPath" (an absolute path to an
// executable) names it, else it is looked up on the PATH.
//
// `start` writes "quillmar-mediamtx-<UUID>.yml" (0600, created exclusively) into the private
// temporary folder, launches the child there (its own process group, its output logged line by
// line) and waits up to 5 s on the clock for its RTSP port to accept a connection. `stop` ends
// the child (terminate, then kill after about a second), removes the file and forgets the
// endpoint; it never fails and may be called any number of times. Dropping a server ends its
// child and removes the file too.
//
// Thread: the one that made it (the main thread).

#include "QuillmarCore/FieldSessions/MentraIngestEndpoint.h"

#include "models/Foundation/Error.h"

#include <qcoro/qcorotask.h>

#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::field_sessions {

enum class IngestErrorCode { launchFailed, notBundled, noLANAddress, noPort, didNotListen };

class IngestError : public ErrorWithCode<IngestErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
    [[nodiscard]] static IngestError launchFailed(const QString& reason);
    [[nodiscard]] static IngestError notBundled();
    [[nodiscard]] static IngestError noLANAddress();
    [[nodiscard]] static IngestError noPort();
    [[nodiscard]] static IngestError didNotListen();
};

// The five ports of one server, in the order they are reserved.
struct IngestPorts {
    quint16 rtsp = 0;
    quint16 rtmp = 0;
    quint16 webrtc = 0;
    quint16 webrtcUDP = 0;
    quint16 hls = 0;
};

// Who may publish, or read, on one session's path.
struct IngestCredential {
    QString user;
    // 32 lower-case hex digits of 16 random bytes.
    QString password;
};

class MentraIngestServer {
public:
    static constexpr char16_t kProgramSetting[] = u"companion.mediamtxPath";

    struct Deps {
        const Clock& clock;
        // The media server program; throws `IngestError` when there is none (see `findProgram`).
        std::function<QString()> program;
        // This computer's address the glasses reach; none when it has none (see `lanAddress`).
        std::function<std::optional<QString>()> address;
        // Five free ports; none when they cannot be had (see `reservePorts`).
        std::function<std::optional<IngestPorts>()> ports;
        // Where the configuration goes; throws a path error when it cannot be had.
        std::function<QString()> folder;
        // The publish credential of one start (none: `mintCredential`).
        std::function<IngestCredential()> credential = {};
        // The read credential of one start (none: `mintReadCredential`).
        std::function<IngestCredential()> readCredential = {};
    };

    // The program named by the setting, else "mediamtx" on the PATH. A setting that is not an
    // absolute path to an executable file gives `launchFailed`; no program, `notBundled`.
    [[nodiscard]] static QString findProgram(const std::optional<QString>& setting);
    // The IPv4 address of the interface holding the default route (`/proc/net/route`), else
    // of the first interface that is up and not the loopback.
    [[nodiscard]] static std::optional<QString> lanAddress();
    // The interface of the default route of the lowest metric in the text of
    // `/proc/net/route`; none without one.
    [[nodiscard]] static std::optional<QString> defaultRouteInterface(QByteArrayView routeTable);
    // Five ports the system handed out for TCP sockets bound to port 0, each closed again.
    [[nodiscard]] static std::optional<IngestPorts> reservePorts();
    // "qm" and 16 lower-case hex digits from the start of the session's UUID.
    [[nodiscard]] static QString streamPath(const QUuid& sessionID);
    // "quillmar-mediamtx-<UUID in upper case>.yml".
    [[nodiscard]] static QString configurationFileName(const QUuid& sessionID);
    // A fresh publish credential: the user "quillmar" and a password of 16 bytes from the
    // system's secure random source.
    [[nodiscard]] static IngestCredential mintCredential();
    // A fresh read credential: the user "reader" and a password made as `mintCredential`'s.
    [[nodiscard]] static IngestCredential mintReadCredential();
    // The configuration the child reads: only the holder of `credential` publishes on the path,
    // and only the holder of `reader`, on this computer, reads it.
    [[nodiscard]] static QString configuration(const QString& path, const IngestPorts& ports,
                                               const QString& lanAddress, const IngestCredential& credential,
                                               const IngestCredential& reader);

    // The deps' lookups are the real ones above (the program from `defaults`), the folder
    // the private temporary folder.
    [[nodiscard]] static Deps systemDeps(const Clock& clock, const UserDefaults& defaults);

    explicit MentraIngestServer(Deps deps);
    ~MentraIngestServer();
    MentraIngestServer(const MentraIngestServer&) = delete;
    MentraIngestServer& operator=(const MentraIngestServer&) = delete;

    // The endpoint once the child accepted a connection; a running server gives its endpoint
    // again and starts nothing. Throws `IngestError` or the file error of the configuration.
    [[nodiscard]] QCoro::Task<MentraIngestEndpoint> start(QUuid sessionID);
    [[nodiscard]] QCoro::Task<void> stop();

    [[nodiscard]] const std::optional<MentraIngestEndpoint>& endpoint() const { return m_endpoint; }
    [[nodiscard]] const std::optional<QString>& configurationPath() const { return m_configPath; }
    // The child's process id while one was launched and not yet stopped; 0 otherwise.
    [[nodiscard]] qint64 processID() const;

private:
    void removeConfiguration();

    Deps m_deps;
    std::unique_ptr<QProcess> m_process;
    std::optional<QString> m_configPath;
    std::optional<MentraIngestEndpoint> m_endpoint;
    bool m_starting = false;
};

} // namespace quillmar::field_sessions
