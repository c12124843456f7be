/*
 * Runs one mediamtx child at a time and hands out the addresses the glasses publish to and this
 * computer reads from. start() gathers the program, LAN address, ports and two credentials through
 * the injected Deps, writes them into a configuration file, launches the child and polls its RTSP
 * port before it builds the endpoint. The process, the file's path and the endpoint are the state
 * of a run: stop() takes them down in stages, while the destructor kills the child outright. A
 * second start() during the first is refused, and fresh ports and passwords need a stop() in
 * between.
 */
#include "QuillmarCore/FieldSessions/MentraIngestServer.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarCore/Process/ProcessGroup.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>
#include <QStandardPaths>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <csignal>

namespace quillmar::field_sessions {

using namespace Qt::StringLiterals;

namespace {

QUILLMAR_LOGGING_CATEGORY(lcMentraIngest, QUILLMAR_LOG_CORE, "mentra-ingest")

constexpr auto kReadiness = std::chrono::seconds(5);
// The pause between two probes in start(): 5 s of readiness at 100 ms gives about 50 tries.
constexpr auto kProbeInterval = std::chrono::milliseconds(100);
// Terminate, then kill when the child is still there about a second later.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
// How long stop() waits for the child's end before it kills the child itself. It must exceed
// kStopGrace: with 1000 and 4000 ms, the kill stage still has about 3 s to take effect.
constexpr auto kStopLimit = std::chrono::milliseconds(4000);

// A TCP socket bound to port 0 on every IPv4 address: the port the system gave it.
std::optional<quint16> freePort()
{
    // Close-on-exec keeps a child launched meanwhile from inheriting the descriptor and holding
    // the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    std::optional<quint16> port;
    socklen_t length = sizeof(address);
    // getsockname overwrites `address` with what bind chose, so the port is read from it only
    // after both succeed. It is in network byte order: the bytes 1F 90 become 8080.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Whether something accepts a TCP connection on 127.0.0.1 at `port`; the probe is closed at once.
bool acceptsOnLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // This connect blocks, but loopback refuses at once when nobody listens, so the polling loop
    // in start() is not held up.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The level follows the stream: configuration() sends mediamtx's log to stdout, which goes to
// debug, so anything on stderr is out of the ordinary and goes to critical. Output arrives in
// chunks, each split into lines by itself.
void logLines(const QByteArray& bytes, bool fromError)
{
    if (bytes.isEmpty())
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // A chunk with invalid UTF-8 is dropped whole rather than logged with replacement characters.
    if (decoder.hasError())
        return;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (fromError)
            qCCritical(lcMentraIngest).noquote() << u"mediamtx: "_s + line;
        else
            qCDebug(lcMentraIngest).noquote() << u"mediamtx: "_s + line;
    }
}

} // namespace

// `reason` is put after the colon as it stands, so it is worded as the end of the sentence. It is
// either a text from this class or QProcess's own error string.
IngestError IngestError::launchFailed(const QString& reason)
{
    return IngestError(IngestErrorCode::launchFailed, u"The video ingest wouldn't start: "_s + reason);
}

IngestError IngestError::notBundled()
{
    return IngestError(IngestErrorCode::notBundled,
                       u"This computer has no video ingest program (mediamtx), so glasses can't stream to it."_s);
}

IngestError IngestError::noLANAddress()
{
    return IngestError(
        IngestErrorCode::noLANAddress,
        u"This computer has no network address the glasses could reach \u2014 connect it to the same Wi-Fi."_s);
}

IngestError IngestError::noPort()
{
    return IngestError(IngestErrorCode::noPort, u"Couldn't reserve a port for the video ingest."_s);
}

// Stands for every way the wait in start() can fail: 5 s passed, the child ended early, or stop()
// was called during the wait.
IngestError IngestError::didNotListen()
{
    return IngestError(IngestErrorCode::didNotListen, u"The video ingest started but never accepted a connection."_s);
}

// A setting that is present and not empty decides alone: when it names no executable file by an
// absolute path, this throws instead of falling back to the PATH, so a mistyped path is noticed.
// Null and empty both mean the PATH lookup.
QString MentraIngestServer::findProgram(const std::optional<QString>& setting)
{
    if (setting && !setting->isEmpty()) {
        const QFileInfo file(*setting);
        if (!file.isAbsolute() || !file.isFile() || !file.isExecutable())
            throw IngestError::launchFailed(
                u"the setting \u201ccompanion.mediamtxPath\u201d must name an executable program by its full path."_s);
        return file.absoluteFilePath();
    }
    const QString found = QStandardPaths::findExecutable(u"mediamtx"_s);
    if (found.isEmpty())
        throw IngestError::notBundled();
    return found;
}

// Picks the interface of the default route from text in the layout of /proc/net/route; it takes
// the text as an argument and reads no file. With "eth0" at metric 100 and "wlan0" at metric 600,
// both default routes that are up, the result is "eth0". Nothing is returned when no line
// qualifies.
std::optional<QString> MentraIngestServer::defaultRouteInterface(QByteArrayView routeTable)
{
    constexpr unsigned kRouteUp = 0x1;
    std::optional<QString> best;
    qint64 bestMetric = LLONG_MAX;
    const QList<QByteArray> lines = routeTable.toByteArray().split('\n');
    // Index 0 is the table's header line.
    for (qsizetype index = 1; index < lines.size(); ++index) {
        // The columns are padded with tabs and spaces; simplified() reduces each run to one space,
        // so the split yields fixed positions: 0 interface, 1 destination, 3 flags, 6 metric, 7
        // mask.
        const QList<QByteArray> fields = lines[index].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool flagsRead = false;
        bool metricRead = false;
        const unsigned flags = fields[3].toUInt(&flagsRead, 16);
        const qint64 metric = fields[6].toLongLong(&metricRead);
        // Flags are hexadecimal, so "0003" has the up bit set. A default route has both
        // destination and mask zero; checking the destination alone would not tell it from a
        // narrower route that starts at zero.
        if (!flagsRead || !metricRead || (flags & kRouteUp) == 0 || fields[1] != "00000000" || fields[7] != "00000000")
            continue;
        // The comparison is strict, so of two routes with an equal metric the earlier line stays.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromUtf8(fields[0]);
        }
    }
    return best;
}

// The IPv4 address the glasses are told to use. The route table only gives a preference: when it
// can't be opened or names no usable interface, the first suitable address is taken.
std::optional<QString> MentraIngestServer::lanAddress()
{
    std::optional<QString> routed;
    // The calling thread's own network namespace.
    QFile routes(u"/proc/thread-self/net/route"_s);
    if (routes.open(QIODevice::ReadOnly))
        routed = defaultRouteInterface(routes.read(1024 * 1024));

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<QString> first;
    std::optional<QString> onRoute;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may have no address at all, so the null check has to come before the family is
        // read. Interfaces that are down and loopback ones are left out, as the glasses can't
        // reach either.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0
            || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const QString address = QString::fromLatin1(host);
        // Kept as the fallback, in the order the system lists the interfaces.
        if (!first)
            first = address;
        if (routed && !onRoute && QString::fromUtf8(entry->ifa_name) == *routed)
            onRoute = address;
    }
    ::freeifaddrs(list);
    // With a virtual bridge listed first and Wi-Fi second, `first` holds the bridge's address;
    // when the default route goes through Wi-Fi, `onRoute` holds the Wi-Fi address and wins.
    return onRoute ? onRoute : first;
}

// All five ports or none: one failure gives up the whole set, which start() reports as noPort.
std::optional<IngestPorts> MentraIngestServer::reservePorts()
{
    std::array<quint16, 5> ports{};
    for (quint16& port : ports) {
        const std::optional<quint16> free = freePort();
        if (!free)
            return std::nullopt;
        port = *free;
    }
    return IngestPorts{.rtsp = ports[0], .rtmp = ports[1], .webrtc = ports[2], .webrtcUDP = ports[3], .hls = ports[4]};
}

// The same session gives the same path each time. A UUID beginning 3F2504E0-4F89-11D3 becomes
// "qm3f2504e04f8911d3": the dashes go, 16 digits stay, in lower case. Being letters and digits
// only, it fits unescaped into both the YAML and the URLs.
QString MentraIngestServer::streamPath(const QUuid& sessionID)
{
    return u"qm"_s + uuidText(sessionID).remove(u'-').first(16).toLower();
}

// The name depends on the session alone, which lets start() find and remove a file that an earlier
// run of the same session left behind.
QString MentraIngestServer::configurationFileName(const QUuid& sessionID)
{
    return u"quillmar-mediamtx-"_s + uuidText(sessionID) + u".yml"_s;
}

namespace {

// Four 32-bit words from the system's generator are 16 bytes, written as 32 hex digits, so the
// password needs no escaping in a URL.
QString randomPassword()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof words));
    return QString::fromLatin1(bytes.toHex());
}

// mediamtx compares the SHA-256 of what a client gives: the password itself is not written down.
QString passwordHash(const IngestCredential& credential)
{
    // Base64 of the raw 32-byte digest (44 characters), not of its hex text; configuration() puts
    // "sha256:" before it.
    return QString::fromLatin1(
        QCryptographicHash::hash(credential.password.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

// Each part is encoded by itself and the colon is added afterwards, so a colon or an @ inside a
// part can't shift where the URL is split: the user "a:b" becomes "a%3Ab".
QString userInformation(const IngestCredential& credential)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(credential.user)) + u':'
           + QString::fromLatin1(QUrl::toPercentEncoding(credential.password));
}

} // namespace

// The user name is fixed and the password new at each call. It must differ from the reader's name,
// since each name has its own entry and permission in the configuration.
IngestCredential MentraIngestServer::mintCredential() { return IngestCredential{u"quillmar"_s, randomPassword()}; }

IngestCredential MentraIngestServer::mintReadCredential() { return IngestCredential{u"reader"_s, randomPassword()}; }

// Builds the whole YAML text from its arguments and touches no state. Values are inserted without
// quotes, so the path, the address and the user names must be plain YAML words, as streamPath(),
// lanAddress() and the mint functions produce them. Indentation carries meaning here: the
// permissions belong to the user entry above them.
QString MentraIngestServer::configuration(const QString& path, const IngestPorts& ports, const QString& lanAddress,
                                          const IngestCredential& credential, const IngestCredential& reader)
{
    const auto port = [](quint16 number) { return QString::number(number); };
    const QStringList lines{
        u"# Generated by Quillmar for one Field Session. Not user-editable \u2014 it is rewritten per session"_s,
        u"# and deleted on teardown. See QuillmarCore/FieldSessions/MentraIngestServer."_s,
        u"logLevel: info"_s,
        u"logDestinations: [stdout]"_s,
        QString(),
        u"# Read side: loopback only. The frame sampler pulls from here; nothing off-box should."_s,
        u"rtsp: true"_s,
        u"rtspAddress: 127.0.0.1:"_s + port(ports.rtsp),
        u"rtspTransports: [tcp]"_s,
        QString(),
        u"# Publish sides. Both are reachable on the LAN because the GLASSES connect to them, on this"_s,
        u"# computer's LAN address only. WHIP is the default and RTMP the fallback, and both are listening"_s,
        u"# so the fallback costs a retry, not a restart."_s,
        u"rtmp: true"_s,
        u"rtmpAddress: "_s + lanAddress + u':' + port(ports.rtmp),
        QString(),
        u"webrtc: true"_s,
        u"webrtcAddress: "_s + lanAddress + u':' + port(ports.webrtc),
        u"webrtcLocalUDPAddress: "_s + lanAddress + u':' + port(ports.webrtcUDP),
        u"webrtcIPsFromInterfaces: true"_s,
        QString(),
        u"# HLS, loopback only. This is how the frame sampler gets decodable video WITHOUT a second"_s,
        u"# media server: ffmpeg plays LL-HLS, so `MentraFrameSampler` decodes H.264 with the decoder it"_s,
        u"# already runs. This is not a live view for the phone, which would have exposed HLS off this"_s,
        u"# computer, and this port is 127.0.0.1 only."_s,
        u"hls: true"_s,
        u"hlsAddress: 127.0.0.1:"_s + port(ports.hls),
        u"hlsVariant: lowLatency"_s,
        u"hlsAlwaysRemux: true"_s,
        u"srt: false"_s,
        u"api: false"_s,
        u"metrics: false"_s,
        u"pprof: false"_s,
        u"playback: false"_s,
        QString(),
        u"# `moq: true` IS THE DEFAULT, and leaving it opened two undeclared listeners on :8892/:8893 \u2014"_s,
        u"# fixed ports, on every interface, that this design never reads. Worse, MoQ auto-generates a"_s,
        u"# TLS keypair on first start and writes `auto.key`/`auto.crt` to the process's WORKING"_s,
        u"# DIRECTORY, which for a child of the Companion is wherever the app happened to be launched"_s,
        u"# from; two unrequested listening ports were found this way."_s,
        u"moq: false"_s,
        QString(),
        u"# Who may do what. Publishing on the path takes this session's credential, which only the phone"_s,
        u"# is given; reading takes the session's read credential, which only this computer's readers are"_s,
        u"# given, and only from this computer. Nothing else is allowed to anyone."_s,
        u"authMethod: internal"_s,
        u"authInternalUsers:"_s,
        u"  - user: "_s + credential.user,
        u"    pass: sha256:"_s + passwordHash(credential),
        u"    ips: []"_s,
        u"    permissions:"_s,
        u"      - action: publish"_s,
        u"        path: "_s + path,
        u"  - user: "_s + reader.user,
        u"    pass: sha256:"_s + passwordHash(reader),
        u"    ips: ['127.0.0.1', '::1']"_s,
        u"    permissions:"_s,
        u"      - action: read"_s,
        u"        path: "_s + path,
        QString(),
        u"paths:"_s,
        u"  "_s + path + u':',
        u"    # No `source` \u2014 this path is fed by whoever publishes to it."_s,
        u"    source: publisher"_s,
    };
    return lines.join(u'\n');
}

// `defaults` is captured by reference and must outlive the server. The setting is read at each
// call, so a change takes effect at the next launch. No credential makers are given; start() mints
// its own when they are empty.
MentraIngestServer::Deps MentraIngestServer::systemDeps(const Clock& clock, const UserDefaults& defaults)
{
    return Deps{
        .clock = clock,
        .program = [&defaults] { return findProgram(defaults.string(QString::fromUtf16(kProgramSetting))); },
        .address = [] { return lanAddress(); },
        .ports = [] { return reservePorts(); },
        .folder = [] { return paths::privateTemporaryFolder(); },
    };
}

MentraIngestServer::MentraIngestServer(Deps deps) : m_deps(std::move(deps)) {}

MentraIngestServer::~MentraIngestServer()
{
    // The child goes with its server (QProcess kills what still runs); so does its file.
    if (m_process && m_process->state() != QProcess::NotRunning)
        process::signalGroup(*m_process, SIGKILL);
    // QProcess's destructor returns only when the child is gone, so the file is removed after its
    // reader has ended.
    m_process.reset();
    removeConfiguration();
}

// Also 0 when the child has ended by itself, because QProcess reports no id for a program that
// isn't running.
qint64 MentraIngestServer::processID() const { return m_process ? m_process->processId() : 0; }

// Forgets the path as well, so the destructor can call this after stop() without a second removal.
void MentraIngestServer::removeConfiguration()
{
    if (m_configPath)
        QFile::remove(*m_configPath);
    m_configPath.reset();
}

// Returns the endpoint once the child accepts connections. Until stop() clears it, a finished
// start is answered from `m_endpoint`, whatever `sessionID` is passed. Besides IngestError, a
// caller has to expect PathError from writing the configuration.
QCoro::Task<MentraIngestEndpoint> MentraIngestServer::start(QUuid sessionID)
{
    // Handed back as a copy: a task's result is moved from what `co_return` names.
    if (m_endpoint) {
        MentraIngestEndpoint running = *m_endpoint;
        co_return running;
    }
    // Both checks are needed: stop() during the readiness wait empties `m_process` while the first
    // call is still suspended, and only `m_starting` then keeps a second call out.
    if (m_starting || m_process)
        throw IngestError::launchFailed(u"it is already starting for this session."_s);

    // Everything that can be missing is asked for before a file or a child exists, so these
    // failures leave nothing to clean up.
    const QString program = m_deps.program();
    const std::optional<QString> address = m_deps.address();
    if (!address)
        throw IngestError::noLANAddress();
    const QString path = streamPath(sessionID);
    const std::optional<IngestPorts> ports = m_deps.ports();
    if (!ports)
        throw IngestError::noPort();
    const IngestCredential credential = m_deps.credential ? m_deps.credential() : mintCredential();
    const IngestCredential reader = m_deps.readCredential ? m_deps.readCredential() : mintReadCredential();

    // Written afresh into the private folder, never through a link: whatever stands at the
    // name (a file an earlier run left) is removed first.
    const QString folder = m_deps.folder();
    const QString configPath = QDir(folder).filePath(configurationFileName(sessionID));
    QFile::remove(configPath);
    {
        // The inner scope closes the file before the child is launched to read it.
        const std::unique_ptr<QFile> file = paths::createExclusiveFile(configPath);
        const QByteArray text = configuration(path, *ports, *address, credential, reader).toUtf8();
        // The flush brings out errors, such as a full disk, that a buffered write alone would not
        // show.
        if (file->write(text) != text.size() || !file->flush()) {
            const QString reason = file->errorString();
            file->close();
            QFile::remove(configPath);
            throw PathError(PathErrorCode::cannotCreate,
                            u"Couldn't write the video ingest's configuration: "_s + reason);
        }
    }
    // Set only when the file is complete; from here on stop() and the destructor remove it.
    m_configPath = configPath;

    auto child = std::make_unique<QProcess>();
    // With its own process group, the child can later be signalled together with whatever it
    // started, as the destructor does.
    process::startInOwnGroup(*child);
    child->setProgram(program);
    child->setArguments({configPath});
    // Anything the child writes to a relative path lands in the private folder, not wherever the
    // app was launched.
    child->setWorkingDirectory(folder);
    child->setStandardInputFile(QProcess::nullDevice());
    QProcess* raw = child.get();
    // The process is both sender and context, and the lambda holds only `raw`, so the connection
    // ends with the process and never touches the server object. Reading also keeps the pipe from
    // filling up and blocking the child.
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [raw] { logLines(raw->readAllStandardOutput(), false); });
    QObject::connect(raw, &QProcess::readyReadStandardError, raw,
                     [raw] { logLines(raw->readAllStandardError(), true); });
    child->start(QIODevice::ReadOnly);
    if (!child->waitForStarted()) {
        const QString reason = child->errorString();
        QFile::remove(configPath);
        throw IngestError::launchFailed(reason);
    }
    // Handed over before the first suspension, so stop() and the destructor can reach the child
    // during the wait.
    m_process = std::move(child);

    m_starting = true;
    const Clock& clock = m_deps.clock;
    const auto deadline = clock.continuousNow() + kReadiness;
    bool ready = false;
    for (;;) {
        if (acceptsOnLoopback(ports->rtsp)) {
            ready = true;
            break;
        }
        // A child that already ended will never listen.
        if (!m_process || m_process->state() == QProcess::NotRunning || clock.continuousNow() >= deadline)
            break;
        // Other code may run during this sleep, stop() included, which is why the loop tests
        // `m_process` for null each time round. A sleep that throws does not end the start; the
        // loop's own conditions decide.
        try {
            co_await async::sleepFor(clock, kProbeInterval);
        } catch (...) {
        }
    }
    m_starting = false;
    if (!ready) {
        // Ends the child and removes the file before the error is thrown, so a later start() is
        // not refused because of leftovers.
        co_await stop();
        throw IngestError::didNotListen();
    }

    const QString lan = *address;
    // The credential travels inside the publish addresses: WHIP as the URL's user information
    // (sent as Basic authorization), RTMP in the query mediamtx reads. The read credential is the
    // read addresses' user information.
    const QString whip = lan + u':' + QString::number(ports->webrtc) + u'/' + path + u"/whip"_s;
    const QString readAs = userInformation(reader) + u'@';
    m_endpoint = MentraIngestEndpoint{
        .whip = u"http://"_s + userInformation(credential) + u'@' + whip,
        .rtmp = u"rtmp://"_s + lan + u':' + QString::number(ports->rtmp) + u'/' + path + u"?user="_s
                + QString::fromLatin1(QUrl::toPercentEncoding(credential.user)) + u"&pass="_s
                + QString::fromLatin1(QUrl::toPercentEncoding(credential.password)),
        .rtspRead = u"rtsp://"_s + readAs + u"127.0.0.1:"_s + QString::number(ports->rtsp) + u'/' + path,
        .hlsRead = u"http://"_s + readAs + u"127.0.0.1:"_s + QString::number(ports->hls) + u'/' + path
                   + u"/index.m3u8"_s,
        .path = path,
    };
    // The address without its credential.
    qCInfo(lcMentraIngest).noquote() << u"ingest up for %1: whip=http://%2"_s.arg(uuidText(sessionID), whip);
    MentraIngestEndpoint started = *m_endpoint;
    co_return started;
}

// Can be called at any time, also when nothing runs. The process is moved out first, so a second
// call during the wait finds none and doesn't stop the same child twice.
QCoro::Task<void> MentraIngestServer::stop()
{
    std::unique_ptr<QProcess> child = std::move(m_process);
    if (child && child->state() != QProcess::NotRunning) {
        // Works on `*child`, so it is confined to this block and gone before child.reset()
        // destroys the process.
        process::StagedStop staged(*child, kStopGrace);
        staged.begin();
        // Checked again because a child that has already ended will not emit `finished` any more,
        // and the wait would then last the full 4 s.
        if (child->state() != QProcess::NotRunning)
            co_await async::nextSignal(child.get(), &QProcess::finished, kStopLimit);
        // The last resort when the stages did not end it: a direct kill and a blocking wait of at
        // most 1 s.
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(1000);
        }
    }
    child.reset();
    removeConfiguration();
    // With the endpoint cleared, the next start() launches a new child with new ports and
    // passwords.
    m_endpoint.reset();
}

} // namespace quillmar::field_sessions
