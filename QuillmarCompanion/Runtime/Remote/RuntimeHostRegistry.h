#pragma once
// The runtime hosts the user registered: remote Linux machines reached over SSH on which the
// acceptance check (the verification script, fed to `bash -s` on the host) ran. Each is kept
// as the `VerifiedRuntimeHost` its report made, the list persists under
// "companion.runtimeHosts" (a JSON array, dates as seconds since 2001), and the registry
// answers which hosts can take a worker, which host has a name, how every host looks in the
// summaries sent to the phone, and whether a host still answers (a ping, one cheap ssh
// exchange that also asks the host's container engine, so a host whose engine is down is never
// healthy). Every outcome lands in the health centre it owns.
//
// Where it is stricter than the plain recipe:
// - a report naming a host that is already registered replaces that entry only when address,
//   user and port are the stored ones; another target reporting the same name is refused
//   (`nameTaken`) and the first entry stays as it was;
// - the report is outside text: at most 64 KiB of output is read, and a reported host name
//   with a control character, over 253 characters, with a space or "=", or that is this
//   computer's own id ("mac-local") is refused as `unreadableManifest`; details shown from
//   the host's output have their control characters removed;
// - the key file is only a path handed to ssh: the registry never reads it.
//
// Main thread only; `hosts`, `verifying` and `diagnose` announce their changes. Verifications
// and pings suspend while ssh runs and touch nothing of a registry that is gone.

#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHealthCenter.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Reachability/RemoteDiagnosis.h"
#include "models/Runtime/RuntimeHostSummary.h"
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

// Why a verification did not register a host.
class RuntimeHostVerifyError {
public:
    enum class Kind { invalidAddress, unreachable, unreadableManifest, scriptMissing, nameTaken };

    // `field`: "user", "address", "port" or "key file".
    [[nodiscard]] static RuntimeHostVerifyError invalidAddress(QString field) { return {Kind::invalidAddress, std::move(field)}; }
    [[nodiscard]] static RuntimeHostVerifyError unreachable(QString detail) { return {Kind::unreachable, std::move(detail)}; }
    [[nodiscard]] static RuntimeHostVerifyError unreadableManifest(QString detail)
    {
        return {Kind::unreadableManifest, std::move(detail)};
    }
    [[nodiscard]] static RuntimeHostVerifyError scriptMissing() { return {Kind::scriptMissing, {}}; }
    // `name`: the host name another registered target already has.
    [[nodiscard]] static RuntimeHostVerifyError nameTaken(QString name) { return {Kind::nameTaken, std::move(name)}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The field, detail or name of the case.
    [[nodiscard]] const QString& detail() const { return m_detail; }
    // The sentence shown to the user.
    [[nodiscard]] QString message() const;

    friend bool operator==(const RuntimeHostVerifyError&, const RuntimeHostVerifyError&) = default;

private:
    RuntimeHostVerifyError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    QString m_detail;
};

class RuntimeHostRegistry final : public QObject, public IRuntimeHosts {
    Q_OBJECT
public:
    using HostTool = quillmar::HostTool;
    using VerifyResult = std::variant<VerifiedRuntimeHost, RuntimeHostVerifyError>;

    static constexpr QStringView kDefaultsKey = u"companion.runtimeHosts";
    // Seconds.
    static constexpr double kVerifyTimeout = 180;
    static constexpr double kPingTimeout = 20;
    static constexpr double kRefreshInterval = 600;
    // The most output of a verification that is read; the runtime's runner keeps no more.
    static constexpr qsizetype kReportLimit = 64 * 1024;
    static constexpr qsizetype kMaxHostNameLength = 253;
    static constexpr QStringView kScriptName = u"verify-runtime-host.sh";
    // The ping's remote command: the host's container engine asked whether it answers (docker's
    // client where there is one, else podman's; a host with neither answers by answering ssh).
    // An engine that does not answer prints "quillmar-engine=down" and the first 300 characters
    // of what it said, on one line.
    static constexpr QStringView kPingCommand =
        u"e=; if command -v docker >/dev/null 2>&1; then e=docker; elif command -v podman >/dev/null 2>&1; then "
        u"e=podman; fi; [ -z \"$e\" ] && exit 0; if command -v timeout >/dev/null 2>&1; then o=$( { timeout 10 "
        u"\"$e\" info >/dev/null; } 2>&1 ); else o=$( { \"$e\" info >/dev/null; } 2>&1 ); fi && exit 0; printf "
        u"'quillmar-engine=down %s\\n' \"$(printf '%s' \"$o\" | tr '\\r\\n\\t' '   ' | cut -c1-300)\"";

    struct Deps {
        UserDefaults& defaults;
        process::CommandRunner runner;
        const Clock& clock;
        // The ssh program (tests give one that keeps ssh off the user's own files).
        QString sshProgram = QStringLiteral("/usr/bin/ssh");
        // The verification script; empty: the one beside the program, else the source tree's.
        QString scriptPath = {};
        // Where the default key lives under ".ssh"; empty: the user's home folder.
        QString homeFolder = {};
    };

    // Loads the stored hosts at once; the health centre loads its own records.
    explicit RuntimeHostRegistry(Deps deps, QObject* parent = nullptr);
    ~RuntimeHostRegistry() override;

    [[nodiscard]] const QList<VerifiedRuntimeHost>& hosts() const { return m_hosts.get(); }
    void setHosts(QList<VerifiedRuntimeHost> hosts) { m_hosts.set(std::move(hosts)); }
    [[nodiscard]] const QSet<QString>& verifying() const { return m_verifying.get(); }
    [[nodiscard]] RuntimeHealthCenter& healthCenter() { return *m_health; }
    [[nodiscard]] const RuntimeHealthCenter& healthCenter() const { return *m_health; }
    [[nodiscard]] bool hasDiagnose() const { return bool(m_diagnose); }

    // No stored data leaves `hosts` as they are; data that does not decode empties them.
    void load();
    // Stores the list; an encoding failure stores nothing.
    void save();

    // Runs the acceptance check over SSH and registers (or refreshes) the host. Never throws.
    [[nodiscard]] QCoro::Task<VerifyResult> verify(QString address, QString user, qint64 port,
                                                   std::optional<QString> identityFile);
    struct PingResult {
        bool reachable = false;
        double latency = 0;
    };
    // One ssh exchange (`kPingCommand`); the outcome is recorded in the health centre: reached
    // when ssh and the host's engine answered, failed with the engine's words when only ssh did.
    [[nodiscard]] QCoro::Task<PingResult> pingHost(VerifiedRuntimeHost host);
    // At most every 600 s: pings, one at a time, the worker-ready hosts that are due.
    [[nodiscard]] QCoro::Task<void> refreshDueHosts(Date now);
    // This computer first, then every registered host, at most 24 in all.
    [[nodiscard]] QList<RuntimeHostSummary> hostSummaries(bool sandboxesAvailable) const override;
    // Drops every host of that name and its health record, then saves.
    void forget(const QString& hostID);

    // The first field that must not reach ssh ("user", "address", "port", "key file"), or none.
    [[nodiscard]] static std::optional<QString> unsafeSSHField(const QString& address, const QString& user, qint64 port,
                                                               const QString& identityFile);
    // The ssh options and destination, without the program and the remote command.
    [[nodiscard]] static QStringList sshArguments(const QString& user, const QString& address, qint64 port,
                                                  const QString& identityFile);
    // The host's ssh arguments (its key path's "~" expanded with `home`, or the user's when
    // empty) followed by the remote command as one word; none when a field must not reach ssh.
    [[nodiscard]] static std::optional<QStringList> sshWords(const VerifiedRuntimeHost& host, const QString& remoteCommand,
                                                             const QString& home = {});

    // --- IRuntimeHosts
    void record(const QString& hostID, const RuntimeHostSignal& signal, Date at) override;
    void recordAgentCounts(const QHash<QString, qint64>& counts, Date at) override;
    [[nodiscard]] QList<VerifiedRuntimeHost> workerReadyHosts() const override;
    [[nodiscard]] std::optional<VerifiedRuntimeHost> host(const QString& name) const override;
    [[nodiscard]] std::optional<VerifiedRuntimeHost> hostAt(const QString& address, const QString& user,
                                                            qint64 port) const override;
    [[nodiscard]] std::optional<VerifiedRuntimeHost> launchTarget(const QString& name) const override;
    [[nodiscard]] std::optional<RuntimeHostHealth> health(const QString& hostName) const override;
    [[nodiscard]] QCoro::Task<void> ping(VerifiedRuntimeHost host) override;
    [[nodiscard]] QCoro::Task<bool> pingReachable(VerifiedRuntimeHost host) override;
    [[nodiscard]] QCoro::Task<void> refreshHealthIfDue(Date now) override;
    void setDiagnose(HostDiagnosis diagnose) override;

Q_SIGNALS:
    void hostsChanged();
    void verifyingChanged();
    void diagnoseChanged();

private:
    [[nodiscard]] std::optional<QString> locateScript() const;
    [[nodiscard]] QString defaultKeyFile() const;
    // `known`: a diagnosis already made from ssh's words (a changed host key), used as it is.
    QCoro::Task<RuntimeHostVerifyError> unreachableOutcome(QString address, qint64 port, QString user,
                                                           std::optional<QString> previousID, QString detail,
                                                           std::optional<reachability::RemoteDiagnosis> known);
    [[nodiscard]] std::variant<VerifiedRuntimeHost, RuntimeHostVerifyError>
    registerReport(const QString& address, const QString& user, qint64 port, const QString& keyFile,
                   const process::CommandResult& result, Date started, std::optional<QString> hostKey);
    void dropVerifying(const QString& key);

    Tracked<QList<VerifiedRuntimeHost>> m_hosts{[this] { Q_EMIT hostsChanged(); }};
    Tracked<QSet<QString>> m_verifying{[this] { Q_EMIT verifyingChanged(); }};
    RuntimeHealthCenter* m_health;
    HostDiagnosis m_diagnose;
    Deps m_deps;
};

} // namespace quillmar::runtime
