/*
 * Keeps the list of verified SSH hosts and turns verifications and pings into list entries and
 * health signals. verify() checks the target, feeds the local script to bash on the host and
 * passes the output to registerReport(), which stores the entry; when no report comes back,
 * unreachableOutcome() words the failure. pingHost() runs a fixed command on a host and changes
 * only its health. List entries and health records are joined by the manifest's host name. The
 * coroutines can outlive the registry, so code that goes on after an await checks a QPointer
 * before it touches members.
 */
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Reachability/IngressFacts.h"
#include "QuillmarCore/Reachability/RemoteReachability.h"
#include "QuillmarCore/Reachability/SSHFailureSignature.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/SSHKeyPath.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/RuntimeHostKind.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <utility>

namespace quillmar::runtime {

namespace {

// The part of a verification report that is not the manifest; every key is required.
struct HostVerifyExtras {
    bool ok = false;
    QStringList failures;
    bool shimInstalled = false;
    QString tailnetIP;
    QString quillmarDir;
    QString workDir;
    QMap<QString, HostTool> tools;

    void encode(JsonObjectWriter& out) const
    {
        out.write(u"ok", ok);
        out.write(u"failures", failures);
        out.write(u"shimInstalled", shimInstalled);
        out.write(u"tailnetIP", tailnetIP);
        out.write(u"quillmarDir", quillmarDir);
        out.write(u"workDir", workDir);
        out.write(u"tools", tools);
    }
    // One missing key makes the whole decode throw. registerReport() then uses a default value of
    // this type, in which `ok` is false, instead of a half-filled one.
    static HostVerifyExtras decode(const JsonObjectReader& in)
    {
        HostVerifyExtras extras;
        extras.ok = in.required<bool>(u"ok");
        extras.failures = in.required<QList<QString>>(u"failures");
        extras.shimInstalled = in.required<bool>(u"shimInstalled");
        extras.tailnetIP = in.required<QString>(u"tailnetIP");
        extras.quillmarDir = in.required<QString>(u"quillmarDir");
        extras.workDir = in.required<QString>(u"workDir");
        extras.tools = in.required<QMap<QString, HostTool>>(u"tools");
        return extras;
    }
};

constexpr QStringView kHostNoAnswerReason = u"it didn't answer over SSH";
// What a ping's engine check prints when the client is there but its engine did not answer.
constexpr QStringView kEngineDownMark = u"quillmar-engine=down";

// The report's word on the container engine: what it said when it did not answer, else empty.
struct HostEngineReport {
    QString engineError;
    void encode(JsonObjectWriter& out) const { out.write(u"engineError", engineError); }
    static HostEngineReport decode(const JsonObjectReader& in)
    {
        HostEngineReport report;
        // A report without this key reads as an engine that had nothing to complain about, so such
        // a host still counts as verified.
        report.engineError = in.optional<QString>(u"engineError").value_or(QString());
        return report;
    }
};

// The health clause of an engine that did not answer, with what it said.
QString hostEngineClause(const QString& said)
{
    return u"its container engine doesn't answer (" + said + u')';
}
constexpr QStringView kHostUnsafeAddressReason = u"its address isn't something Quillmar can hand to ssh";

// A word as a POSIX shell reads it back unchanged: single-quoted, each quote inside '\''.
QString hostShellWord(const QString& word)
{
    QString quoted = word;
    // Must run before the outer quotes are added, or those would be escaped too. For example, it's
    // becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// The last non-empty line, each trimmed; none when there is none.
std::optional<QString> hostReportLine(const QString& output)
{
    const QStringList lines = output.split(u'\n');
    // Walks backwards because a login banner or other chatter may come before the report. For
    // "welcome", then "{...}", then a blank line, the result is "{...}".
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return std::nullopt;
}

// A host name that can stand in lists, the move journal's canonical text and the phone's
// summaries without being read as more than a name.
bool hostNameUsable(const QString& name)
{
    if (name.isEmpty() || name.size() > RuntimeHostRegistry::kMaxHostNameLength)
        return false;
    // hostSummaries() lists this computer under that id, so a remote host with the same name would
    // give two rows one id.
    if (name == QStringView(RuntimeHostManifest::thisMacHost))
        return false;
    // "build-box" passes, while "build box", "a=b" and a name with a tab are refused, the tab
    // being a control character.
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || c == u' ' || c == u'=')
            return false;
    }
    return true;
}

// The first characters of outside text, for a detail in a sentence.
QString hostShownPrefix(const QString& text, qsizetype length)
{
    return reachability::withoutControls(QStringView(text).left(length));
}

// Why a verification that printed no report line failed: ssh's last words, or its status.
QString hostNoReportDetail(const process::CommandResult& result)
{
    // Takes the tail, since ssh gives its reason for stopping last: of 1000 characters the final
    // 400 are kept. The view points into the temporary made by trimmed(), which lives only to the
    // end of this statement, so the result has to be a string of its own.
    const QString errorText = reachability::withoutControls(QStringView(result.stderr.trimmed()).right(400));
    if (!errorText.isEmpty())
        return errorText;
    return u"No output from ssh (exit " + QString::number(result.exitCode) + u").";
}

// ssh's own words without what -v adds to them: its debug lines, its version banner and the
// lines it says only at that level.
QString withoutSSHDebug(const QString& text)
{
    // Matched only at the start of a line, so an error that mentions one of these words further in
    // is kept.
    static constexpr QStringView kAdded[] = {u"debug1: ", u"debug2: ", u"debug3: ", u"OpenSSH_",
                                              u"Authenticated to ", u"Transferred: sent ", u"Bytes per second: "};
    QStringList kept;
    for (const QString& line : text.split(u'\n')) {
        if (std::none_of(std::begin(kAdded), std::end(kAdded), [&](QStringView added) { return line.startsWith(added); }))
            kept.append(line);
    }
    return kept.join(u'\n');
}

// Takes a verification's key out of `verifying` when the verification ends, however it ends.
class HostVerifyingMark {
public:
    HostVerifyingMark(QPointer<RuntimeHostRegistry> registry, QString key, std::function<void(const QString&)> drop)
        : m_registry(std::move(registry)), m_key(std::move(key)), m_drop(std::move(drop))
    {
    }
    // A copy would take the key out when it was destroyed, while the verification was still
    // running.
    HostVerifyingMark(const HostVerifyingMark&) = delete;
    HostVerifyingMark& operator=(const HostVerifyingMark&) = delete;
    ~HostVerifyingMark()
    {
        // The callback holds a bare pointer to the registry, so it may run only while the registry
        // exists. The coroutine that owns this mark can end later than that.
        if (m_registry)
            m_drop(m_key);
    }

private:
    QPointer<RuntimeHostRegistry> m_registry;
    QString m_key;
    std::function<void(const QString&)> m_drop;
};

} // namespace

QString RuntimeHostVerifyError::message() const
{
    // What `m_detail` holds depends on the kind: a field word such as "port" for invalidAddress, a
    // host name for nameTaken, and a full sentence or quoted output for the kinds that append it.
    switch (m_kind) {
    case Kind::invalidAddress:
        return u"That " + m_detail + u" isn't something Quillmar can hand to ssh.";
    case Kind::unreachable:
        return u"Couldn't reach that host over SSH. " + m_detail;
    case Kind::unreadableManifest:
        return u"That host answered but didn't describe itself in a way Quillmar understands. " + m_detail;
    case Kind::scriptMissing:
        return QStringLiteral("Quillmar couldn't find its host-verification script (Scripts/verify-runtime-host.sh).");
    case Kind::nameTaken:
        return u"Another host is already registered as " + m_detail + u" \u2014 forget it first.";
    }
    return {};
}

// The health center is a child of this object, which deletes it. It loads its own records as it is
// built, before load() reads the host list.
RuntimeHostRegistry::RuntimeHostRegistry(Deps deps, QObject* parent)
    : QObject(parent), m_health(new RuntimeHealthCenter(deps.defaults, this)), m_deps(std::move(deps))
{
    load();
}

RuntimeHostRegistry::~RuntimeHostRegistry() = default;

void RuntimeHostRegistry::load()
{
    const QString key = kDefaultsKey.toString();
    if (!m_deps.defaults.contains(key))
        return;
    try {
        m_hosts.set(decodeJson<QList<VerifiedRuntimeHost>>(m_deps.defaults.data(key), DateForm::platformDefault));
    } catch (const std::exception&) {
        // The list becomes empty in memory only; the stored data is not touched until something
        // calls save().
        m_hosts.set({});
    }
}

void RuntimeHostRegistry::save()
{
    QByteArray encoded;
    try {
        encoded = encodeJson(m_hosts.get(), DateForm::platformDefault);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"hosts: the host list was not stored: " + messageOf(error);
        // Returning here keeps the previously stored list instead of overwriting it with nothing.
        return;
    }
    m_deps.defaults.setData(kDefaultsKey.toString(), encoded);
}

// Returns the field that was refused; no value means the target may be used, so a true result is
// the bad case. The port is narrowed only after its range check: cast directly to a 32-bit int,
// 4294967318 would become 22 and pass.
std::optional<QString> RuntimeHostRegistry::unsafeSSHField(const QString& address, const QString& user, qint64 port,
                                                           const QString& identityFile)
{
    // One rule for every ssh target; a port no int holds is out of range like 0 is.
    const int checkedPort = port >= 1 && port <= 65535 ? int(port) : 0;
    try {
        RemoteHost{address, checkedPort, user, identityFile}.validate(RemoteHost::Labels{
            .user = QStringLiteral("user"),
            .host = QStringLiteral("address"),
            .port = QStringLiteral("port"),
            .identityFile = QStringLiteral("key file"),
        });
    } catch (const VPSProviderError& error) {
        return error.field();
    }
    return std::nullopt;
}

QStringList RuntimeHostRegistry::sshArguments(const QString& user, const QString& address, qint64 port,
                                              const QString& identityFile)
{
    // BatchMode makes ssh fail instead of waiting for a password nobody can type. With accept-new
    // a first-seen host key is stored but a changed one is refused, which is the case verify()
    // looks for. A silent connection is given up after about 20 × 3 = 60 s. The "--" ends the
    // options, so the target after it cannot be read as one.
    return {QStringLiteral("-i"), identityFile, QStringLiteral("-p"), QString::number(port),
            QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=accept-new"), QStringLiteral("-o"),
            QStringLiteral("ServerAliveInterval=20"), QStringLiteral("-o"), QStringLiteral("ServerAliveCountMax=3"),
            QStringLiteral("-o"), QStringLiteral("ConnectTimeout=15"), QStringLiteral("--"), user + u'@' + address};
}

std::optional<QStringList> RuntimeHostRegistry::sshWords(const VerifiedRuntimeHost& host, const QString& remoteCommand,
                                                         const QString& home)
{
    // The path is expanded before the check, so the text that is checked is the same text ssh
    // receives.
    const QString keyFile = home.isEmpty() ? SSHKeyPath::expand(host.identityFile)
                                           : SSHKeyPath::expandWithHome(host.identityFile, home);
    if (unsafeSSHField(host.address, host.user, host.port, keyFile))
        return std::nullopt;
    QStringList words = sshArguments(host.user, host.address, host.port, keyFile);
    // The command stays a single word after the target, and ssh hands it to the login shell on the
    // host. The list does not include the ssh program itself, which the caller has to put in
    // front.
    words.append(remoteCommand);
    return words;
}

std::optional<QString> RuntimeHostRegistry::locateScript() const
{
    // A configured path is final: when it is not a readable file the search ends, and verify()
    // reports the script as missing without trying the places below.
    if (!m_deps.scriptPath.isEmpty()) {
        const QFileInfo given(m_deps.scriptPath);
        if (given.isFile() && given.isReadable())
            return given.absoluteFilePath();
        return std::nullopt;
    }
    QStringList candidates;
    // applicationDirPath() needs an application object, so this place is skipped when there is
    // none.
    if (QCoreApplication::instance())
        candidates.append(QDir(QCoreApplication::applicationDirPath()).filePath(kScriptName.toString()));
#ifdef QUILLMAR_HOST_SCRIPT_SOURCE
    candidates.append(QStringLiteral(QUILLMAR_HOST_SCRIPT_SOURCE));
#endif
    // The first readable file wins, so a script beside the executable is preferred to the path set
    // at build time.
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isReadable())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

QString RuntimeHostRegistry::defaultKeyFile() const
{
    // An injected home folder takes the place of the user's real one, so the default key is looked
    // for under it.
    const QString home = m_deps.homeFolder.isEmpty() ? QDir::homePath() : m_deps.homeFolder;
    return home + QStringLiteral("/.ssh/id_ed25519");
}

void RuntimeHostRegistry::dropVerifying(const QString& key)
{
    m_verifying.edit([&](QSet<QString>& keys) { keys.remove(key); });
}

QCoro::Task<RuntimeHostRegistry::VerifyResult> RuntimeHostRegistry::verify(QString address, QString user, qint64 port,
                                                                           std::optional<QString> identityFile)
{
    const QPointer<RuntimeHostRegistry> self(this);
    // For example "worker@box:22". The key is built from the values as given, and the mark below
    // removes exactly this text again.
    const QString key = user + u'@' + address + u':' + QString::number(port);
    m_verifying.edit([&](QSet<QString>& keys) { keys.insert(key); });
    // The key leaves `verifying` on every way out, once the result is settled.
    const HostVerifyingMark mark(self, key, [this](const QString& done) { dropVerifying(done); });

    // The name this target was registered under, if it was. A failure can be put on a health
    // record only through that name, because a host that did not answer has not told its own.
    std::optional<QString> previousID;
    for (const VerifiedRuntimeHost& known : m_hosts.get()) {
        if (known.address == address && known.user == user && known.port == port) {
            previousID = known.manifest.host;
            break;
        }
    }
    // A missing and an empty key file both mean the default one.
    const QString keyFile = identityFile && !identityFile->isEmpty() ? *identityFile : defaultKeyFile();
    if (const std::optional<QString> field = unsafeSSHField(address, user, port, keyFile))
        co_return RuntimeHostVerifyError::invalidAddress(*field);
    const std::optional<QString> script = locateScript();
    if (!script)
        co_return RuntimeHostVerifyError::scriptMissing();

    // -v: ssh names the host key it was given, which is what this computer now trusts for it.
    QStringList words{m_deps.sshProgram, QStringLiteral("-v")};
    words += sshArguments(user, address, port, keyFile);
    words.append(QStringLiteral("bash -s"));
    // The line goes through /bin/sh because the script is fed in with "<". Quoting each word keeps
    // a space or "$" in a path from being read by that shell, and keeps 'bash -s' one argument.
    // The result looks like 'ssh' '-v' ... 'worker@box' 'bash -s' < '/path/to/script'.
    QStringList quoted;
    for (const QString& word : std::as_const(words))
        quoted.append(hostShellWord(word));
    const QString commandLine = quoted.join(u' ') + QStringLiteral(" < ") + hostShellWord(*script);

    // Taken before the run and later used as the time of the health signal, while `verifiedAt`
    // gets the time at which the report was read.
    const Date started = m_deps.clock.now();
    // A copy in the coroutine, so that the runner does not disappear with the registry while its
    // command is being awaited.
    const process::CommandRunner runner = m_deps.runner;
    std::optional<process::CommandResult> result;
    QString failure;
    // Not an initializer list inside the awaited call: GCC mishandles one in a coroutine.
    QStringList shellArguments;
    shellArguments << QStringLiteral("-c") << commandLine;
    try {
        result = co_await runner.run(QStringLiteral("/bin/sh"), shellArguments, kVerifyTimeout);
    } catch (...) {
        // The language allows no co_await inside a handler, so only the text is kept here and the
        // failure is dealt with below.
        failure = describeFailure(std::current_exception());
    }
    // Comes before everything that reads members: once the registry is gone there is no list to
    // add to and no health record to mark.
    if (!self)
        co_return RuntimeHostVerifyError::unreachable(failure);
    if (!result)
        co_return co_await unreachableOutcome(address, port, user, previousID, failure, std::nullopt);
    // Has to come before the next line, which removes the debug output in which ssh names the host
    // key.
    const std::optional<QString> presented = reachability::RemoteReachability::serverHostKey(result->stderr);
    result->stderr = withoutSSHDebug(result->stderr);
    // The report line decides, not the exit status. A script that prints a report and exits with 1
    // still gets its host registered, though with `ok` false; one that prints nothing counts as
    // unreachable even with exit 0.
    if (!hostReportLine(result->stdout)) {
        std::optional<reachability::RemoteDiagnosis> known;
        // A changed host key is explained here from the fingerprint stored for this target and the
        // key ssh says it was sent. `expected` stays empty for a target that was never registered.
        // Passing the finished diagnosis on means unreachableOutcome() does not run the injected
        // one.
        if (reachability::classify(result->stderr) == reachability::SSHFailureSignature::hostKeyChanged) {
            std::optional<QString> expected;
            for (const VerifiedRuntimeHost& stored : m_hosts.get()) {
                if (stored.address == address && stored.user == user && stored.port == port)
                    expected = stored.hostKeyFingerprint;
            }
            known = reachability::RemoteReachability::hostKeyChanged(
                address, int(port), expected, reachability::RemoteReachability::sentHostKey(result->stderr));
        }
        co_return co_await unreachableOutcome(address, port, user, previousID, hostNoReportDetail(*result),
                                              std::move(known));
    }
    co_return registerReport(address, user, port, keyFile, *result, started, presented);
}

// Each refusal returns before `m_hosts` is set, so a rejected report changes neither the list nor
// any health record. The one line of JSON is decoded three times with different strictness: the
// manifest must be readable, while the extras and the engine's word may fail without losing the
// host.
std::variant<VerifiedRuntimeHost, RuntimeHostVerifyError>
RuntimeHostRegistry::registerReport(const QString& address, const QString& user, qint64 port, const QString& keyFile,
                                    const process::CommandResult& result, Date started,
                                    std::optional<QString> hostKey)
{
    // A report past the limit is not read: its last line may be anything.
    if (result.stdoutTruncated || result.stdout.size() > kReportLimit)
        return RuntimeHostVerifyError::unreadableManifest(QStringLiteral("Its output was longer than 64 KiB."));
    // Dereferenced without a check, because verify() calls this only after it has found a report
    // line in the same output.
    const QString line = *hostReportLine(result.stdout);
    const QByteArray data = line.toUtf8();
    RuntimeHostManifest manifest;
    try {
        manifest = decodeJson<RuntimeHostManifest>(data);
    } catch (const std::exception&) {
        return RuntimeHostVerifyError::unreadableManifest(hostShownPrefix(line, 200));
    }
    // The name becomes the key for the list and the health records, so an unusable one is refused
    // like a manifest that cannot be read.
    if (!hostNameUsable(manifest.host))
        return RuntimeHostVerifyError::unreadableManifest(hostShownPrefix(line, 200));
    HostVerifyExtras extras;
    try {
        extras = decodeJson<HostVerifyExtras>(data);
    } catch (const std::exception&) {
        // The host is still registered, but with `ok` false and no failures. It is listed as not
        // verified and left out of workerReadyHosts().
        extras = HostVerifyExtras{};
    }

    VerifiedRuntimeHost verified;
    verified.address = address;
    verified.user = user;
    verified.port = int(port);
    verified.identityFile = keyFile;
    verified.manifest = std::move(manifest);
    verified.verifiedAt = m_deps.clock.now();
    // Both must agree: a report that says ok from a run that exited with 1 is stored as not ok.
    verified.ok = result.exitCode == 0 && extras.ok;
    verified.failures = std::move(extras.failures);
    verified.shimInstalled = extras.shimInstalled;
    verified.tailnetIP = std::move(extras.tailnetIP);
    verified.quillmarDir = std::move(extras.quillmarDir);
    verified.workDir = std::move(extras.workDir);
    verified.tools = std::move(extras.tools);
    verified.hostKeyFingerprint = std::move(hostKey);

    // The changes are made to a copy, so the nameTaken return below leaves the real list as it
    // was.
    QList<VerifiedRuntimeHost> hosts = m_hosts.get();
    qsizetype position = -1;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        if (hosts[i].manifest.host == verified.manifest.host) {
            position = i;
            break;
        }
    }
    if (position >= 0) {
        const VerifiedRuntimeHost& stored = hosts[position];
        // Another target must not take over a registered host's entry (its address and key).
        if (stored.address != address || stored.user != user || stored.port != port)
            return RuntimeHostVerifyError::nameTaken(verified.manifest.host);
        // Replaced in place, so a host that is verified again keeps its position in the list and
        // in the summaries.
        hosts[position] = verified;
    } else {
        hosts.append(verified);
    }
    m_hosts.set(std::move(hosts));
    save();
    // A host whose engine does not answer is not healthy, however well ssh answered.
    QString engineError;
    try {
        engineError = reachability::withoutControls(decodeJson<HostEngineReport>(data).engineError.trimmed());
    } catch (const std::exception&) {
        // An engine report that does not decode is treated as no complaint, and the host is
        // recorded as verified.
        engineError.clear();
    }
    // The host is already stored and saved at this point. An engine that does not answer affects
    // only its health, not its place in the list.
    if (!engineError.isEmpty())
        m_health->record(verified.manifest.host, RuntimeHostSignal::failed(hostEngineClause(engineError)), started);
    else
        m_health->record(verified.manifest.host, RuntimeHostSignal::verified(), started);
    return verified;
}

// Builds two texts: the sentence goes back to the caller, the clause into the health record. A
// diagnosis passed in wins, then the injected one, then the raw detail with the standard no-answer
// clause.
QCoro::Task<RuntimeHostVerifyError> RuntimeHostRegistry::unreachableOutcome(QString address, qint64 port, QString user,
                                                                           std::optional<QString> previousID,
                                                                           QString detail,
                                                                           std::optional<reachability::RemoteDiagnosis> known)
{
    const QPointer<RuntimeHostRegistry> self(this);
    QString sentence = detail;
    QString clause = kHostNoAnswerReason.toString();
    if (known) {
        sentence = known->sentence;
        clause = known->clause;
    } else if (m_diagnose) {
        // Copied first because setDiagnose() may replace the member during the await, which would
        // destroy the callable while its work is still going on.
        const HostDiagnosis diagnose = m_diagnose;
        const std::pair<QString, QString> answer = co_await diagnose(address, int(port), user, detail);
        const QString& diagnosed = answer.first;
        const QString& diagnosedClause = answer.second;
        // The answer belongs to this coroutine and can still be returned; the health record, which
        // needs the registry, is left out.
        if (!self)
            co_return RuntimeHostVerifyError::unreachable(diagnosed.isEmpty() ? detail : diagnosed);
        // A diagnosis that says nothing (its service is gone) keeps the plain wording.
        if (!diagnosed.isEmpty())
            sentence = diagnosed;
        // Sentence and clause are replaced separately, so an answer with only one of them keeps
        // the standard text for the other.
        if (!diagnosedClause.isEmpty())
            clause = diagnosedClause;
    }
    // A target that was never registered has no name to record under, so its failure shows only in
    // the returned error.
    if (previousID)
        m_health->record(*previousID, RuntimeHostSignal::failed(clause), m_deps.clock.now());
    co_return RuntimeHostVerifyError::unreachable(sentence);
}

// Takes the host by value, since the list may change while ssh runs. While the registry lives,
// each outcome becomes one health signal: failed when the address is refused, when ssh gets no
// good answer or when the engine is down, and reached otherwise.
QCoro::Task<RuntimeHostRegistry::PingResult> RuntimeHostRegistry::pingHost(VerifiedRuntimeHost target)
{
    const QPointer<RuntimeHostRegistry> self(this);
    const QString hostID = target.manifest.host;
    // Entries also come from stored data, so the target is checked again before each use. A
    // refused one starts no process and reports a latency of 0.
    if (unsafeSSHField(target.address, target.user, target.port, target.identityFile)) {
        m_health->record(hostID, RuntimeHostSignal::failed(kHostUnsafeAddressReason.toString()), m_deps.clock.now());
        co_return PingResult{false, 0};
    }
    QStringList arguments = sshArguments(target.user, target.address, target.port, target.identityFile);
    arguments.append(kPingCommand.toString());
    const process::CommandRunner runner = m_deps.runner;
    const QString program = m_deps.sshProgram;
    QElapsedTimer timer;
    timer.start();
    std::optional<process::CommandResult> result;
    try {
        // Runs ssh directly, without the shell that verify() needs, as nothing is fed to its input
        // here.
        result = co_await runner.run(program, arguments, kPingTimeout);
    } catch (...) {
        // A run that threw is treated like a host that did not answer; the detail for the
        // diagnosis is then empty.
        result.reset();
    }
    // Covers the whole run, from starting ssh to the end of the remote command, and not the
    // network alone: 1,500,000,000 ns gives 1.5 s. It is read before the diagnosis below, which
    // would otherwise add to it.
    const double latency = double(timer.nsecsElapsed()) / 1e9;
    if (!self)
        co_return PingResult{result && result->exitCode == 0, latency};
    if (result && result->exitCode == 0) {
        // ssh answered; the engine has its own say.
        const std::optional<QString> line = hostReportLine(result->stdout);
        // "quillmar-engine=down no socket" gives "no socket", and the bare mark gives the stand-by
        // wording below. The ping then counts as not reachable although ssh itself worked, because
        // a worker needs the engine.
        if (line && line->startsWith(kEngineDownMark)) {
            QString said = reachability::withoutControls(QStringView(*line).mid(kEngineDownMark.size()).trimmed());
            if (said.isEmpty())
                said = QStringLiteral("no word from it");
            m_health->record(hostID, RuntimeHostSignal::failed(hostEngineClause(said)), m_deps.clock.now());
            co_return PingResult{false, latency};
        }
        m_health->record(hostID, RuntimeHostSignal::reached(latency), m_deps.clock.now());
        co_return PingResult{true, latency};
    }
    // Reached when the run threw or ended with a status other than 0; only the second case has
    // ssh's words to pass on.
    const QString detail = result ? result->stderr.trimmed() : QString();
    QString clause = kHostNoAnswerReason.toString();
    if (m_diagnose) {
        // Held locally for the same reason as in unreachableOutcome(): the member may be replaced
        // during the await.
        const HostDiagnosis diagnose = m_diagnose;
        const std::pair<QString, QString> answer = co_await diagnose(target.address, target.port, target.user, detail);
        const QString& diagnosedClause = answer.second;
        if (!self)
            co_return PingResult{false, latency};
        if (!diagnosedClause.isEmpty())
            clause = diagnosedClause;
    }
    m_health->record(hostID, RuntimeHostSignal::failed(clause), m_deps.clock.now());
    co_return PingResult{false, latency};
}

QCoro::Task<void> RuntimeHostRegistry::refreshDueHosts(Date now)
{
    const QPointer<RuntimeHostRegistry> self(this);
    const std::optional<Date> last = m_health->lastRefreshPassAt();
    if (last && now.secondsSince(*last) < kRefreshInterval)
        co_return;
    // Stamped before the first ping, so a second call that arrives while this pass is waiting
    // returns early instead of pinging the same hosts again. A pass that finds nothing due uses up
    // the interval too.
    m_health->setLastRefreshPassAt(now);
    QStringList readyIDs;
    // Only worker-ready hosts are pinged here; one whose verification failed is not retried by
    // this pass.
    for (const VerifiedRuntimeHost& ready : workerReadyHosts())
        readyIDs.append(ready.manifest.host);
    const QStringList due = m_health->dueHostIDs(readyIDs, now);
    // The pings run one after another, so a host that is slow to fail delays those behind it.
    for (const QString& hostID : due) {
        if (!self)
            co_return;
        // The ids were collected before the awaits, so a host may have been forgotten since.
        // Looking it up again skips it and also picks up an entry that was verified anew in the
        // meantime.
        const std::optional<VerifiedRuntimeHost> target = host(hostID);
        if (!target)
            continue;
        (void)co_await pingHost(*target);
    }
}

// This computer comes first and is always listed, ready or not. It counts towards the limit, so
// with a limit of 10 at most nine registered hosts would follow.
QList<RuntimeHostSummary> RuntimeHostRegistry::hostSummaries(bool sandboxesAvailable) const
{
    QList<RuntimeHostSummary> summaries;
    RuntimeHostSummary local;
    local.id = QString::fromUtf16(RuntimeHostManifest::thisMacHost);
    local.displayName = QStringLiteral("This computer");
    local.ok = sandboxesAvailable;
    if (!sandboxesAvailable)
        local.unavailableReason = QStringLiteral(
            "this computer can't run a sandboxed worker right now \u2014 turn on sandboxed runtimes in Settings and make "
            "sure a container engine is running.");
    local.capabilities = RuntimeHostManifest::thisMac(QStringLiteral("arm64"), false).capabilities;
    local.kind = RuntimeHostKind::thisMac;
    summaries.append(std::move(local));

    for (const VerifiedRuntimeHost& registered : m_hosts.get()) {
        if (summaries.size() >= RuntimeHostSummary::maxListed)
            break;
        RuntimeHostSummary summary;
        summary.id = registered.manifest.host;
        summary.displayName = registered.manifest.host;
        summary.health = health(registered.manifest.host);
        summary.capabilities = registered.manifest.capabilities;
        summary.kind = runtime_host_kind::classify(registered.manifest);
        // The three cases get different reasons: verified but lacking what a worker needs, failed
        // with reported causes, of which only the first is shown, and not ok without any cause.
        if (registered.ok && registered.failures.isEmpty()) {
            summary.ok = registered.manifest.isWorkerReady();
            if (!summary.ok)
                summary.unavailableReason = QStringLiteral("it doesn't advertise what a worker needs to run there.");
        } else {
            summary.ok = false;
            summary.unavailableReason = registered.failures.isEmpty() ? QStringLiteral("it hasn't verified as ready.")
                                                                      : registered.failures.first();
        }
        summaries.append(std::move(summary));
    }
    return summaries;
}

// Clears both stores, the list here and the records in the health center, each of which saves its
// own part. An unknown name removes nothing.
void RuntimeHostRegistry::forget(const QString& hostID)
{
    m_hosts.edit([&](QList<VerifiedRuntimeHost>& hosts) {
        hosts.removeIf([&](const VerifiedRuntimeHost& known) { return known.manifest.host == hostID; });
    });
    m_health->forget(hostID);
    save();
}

void RuntimeHostRegistry::record(const QString& hostID, const RuntimeHostSignal& signal, Date at)
{
    m_health->record(hostID, signal, at);
}

void RuntimeHostRegistry::recordAgentCounts(const QHash<QString, qint64>& counts, Date at)
{
    m_health->recordAgentCounts(counts, at);
}

QList<VerifiedRuntimeHost> RuntimeHostRegistry::workerReadyHosts() const
{
    QList<VerifiedRuntimeHost> ready;
    for (const VerifiedRuntimeHost& registered : m_hosts.get()) {
        // The same test as in hostSummaries(). The two must change together, or a host shown as
        // available could be missing from the launch targets.
        if (registered.ok && registered.failures.isEmpty() && registered.manifest.isWorkerReady())
            ready.append(registered);
    }
    return ready;
}

std::optional<VerifiedRuntimeHost> RuntimeHostRegistry::host(const QString& name) const
{
    for (const VerifiedRuntimeHost& registered : m_hosts.get()) {
        if (registered.manifest.host == name)
            return registered;
    }
    return std::nullopt;
}

// Finds a host by its target instead of its name. Spaces around the address and user are ignored,
// and so is the case of the address, but not that of the user: " Box.local" matches "box.local",
// while "Root" does not match "root".
std::optional<VerifiedRuntimeHost> RuntimeHostRegistry::hostAt(const QString& address, const QString& user,
                                                                qint64 port) const
{
    const QString wantedAddress = address.trimmed();
    const QString wantedUser = user.trimmed();
    // A blank address or user would otherwise match a stored entry whose field is blank as well.
    if (wantedAddress.isEmpty() || wantedUser.isEmpty())
        return std::nullopt;
    for (const VerifiedRuntimeHost& registered : m_hosts.get()) {
        if (registered.port == port && registered.user.trimmed() == wantedUser
            && registered.address.trimmed().compare(wantedAddress, Qt::CaseInsensitive) == 0)
            return registered;
    }
    return std::nullopt;
}

// Unlike host(), this gives nothing for a host that is registered but not ready, so a caller
// cannot tell that from an unknown name.
std::optional<VerifiedRuntimeHost> RuntimeHostRegistry::launchTarget(const QString& name) const
{
    for (const VerifiedRuntimeHost& ready : workerReadyHosts()) {
        if (ready.manifest.host == name)
            return ready;
    }
    return std::nullopt;
}

// No value means that nothing has been recorded for this name, which is different from a record of
// a failure. The record is returned as a copy, so later signals do not show in it.
std::optional<RuntimeHostHealth> RuntimeHostRegistry::health(const QString& hostName) const
{
    const auto found = m_health->records().constFind(hostName);
    if (found == m_health->records().constEnd())
        return std::nullopt;
    return *found;
}

// Drops the result; what the ping found can be read only from the host's health record.
QCoro::Task<void> RuntimeHostRegistry::ping(VerifiedRuntimeHost target)
{
    (void)co_await pingHost(std::move(target));
}

// False also covers a host that answered over SSH but whose container engine did not.
QCoro::Task<bool> RuntimeHostRegistry::pingReachable(VerifiedRuntimeHost target)
{
    co_return (co_await pingHost(std::move(target))).reachable;
}

QCoro::Task<void> RuntimeHostRegistry::refreshHealthIfDue(Date now)
{
    co_await refreshDueHosts(now);
}

void RuntimeHostRegistry::setDiagnose(HostDiagnosis diagnose)
{
    // Stored before the signal, so a listener that reads it back sees the new one. Calls already
    // waiting go on with the copy they took.
    m_diagnose = std::move(diagnose);
    Q_EMIT diagnoseChanged();
}

} // namespace quillmar::runtime

#include "moc_RuntimeHostRegistry.cpp"
