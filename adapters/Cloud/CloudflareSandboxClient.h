#pragma once
// The client of the cloud sandbox bridge the user deploys and connects in Settings: where the
// bridge is and which key it takes (loaded from two bring-your-own secrets), and the six
// requests it answers: its health, creating and deleting a sandbox, running one argument
// vector in a sandbox as an event stream, and writing and reading a file of the sandbox's
// workspace. Each operation sends exactly one request and never retries.
//
// Where it is stricter than the plain recipe:
// - the key goes only in the Authorization header and only over https: a client whose bridge
//   address is not https sends nothing ("bad url"), whatever built its settings;
// - the exec stream is read up to 16 MiB and a file up to 64 MiB; past that the read fails
//   as the HTTP client's `tooLarge`;
// - a refusal's excerpt has its control characters removed before it enters a sentence.
// Neither the key nor any file's contents are logged.
//
// A value: each operation copies what it needs before its first wait, so a client may be
// dropped while its requests run. Main thread (the HTTP client reads on the thread that opened
// a request).

#include "QuillmarCore/Sandbox/SandboxExec.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillmar::cloud {

enum class CloudflareSandboxErrorCode { http, badResponse, notConfigured };

class CloudflareSandboxError final : public ErrorWithCode<CloudflareSandboxErrorCode> {
public:
    // A status outside 200-299 with the reply's body (decoded, invalid UTF-8 replaced).
    [[nodiscard]] static CloudflareSandboxError http(int status, QString body);
    // "bad url", "no sandbox id", "unsafe path " + the caller's path, "bad time limit".
    [[nodiscard]] static CloudflareSandboxError badResponse(QString detail);
    [[nodiscard]] static CloudflareSandboxError notConfigured();

    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const QString& body() const noexcept { return m_body; }
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }

private:
    CloudflareSandboxError(CloudflareSandboxErrorCode code, QString message);
    int m_status = 0;
    QString m_body;
    QString m_detail;
};

struct CloudflareSandboxConfig {
    static constexpr QStringView kBridgeURLSecret = u"CLOUDFLARE_SANDBOX_BRIDGE_URL";
    static constexpr QStringView kAPIKeySecret = u"CLOUDFLARE_SANDBOX_API_KEY";

    // Always https with a host.
    QUrl bridgeURL;
    QString apiKey;

    // Reads one bring-your-own secret; none for a missing or empty one. Never throws.
    using SecretReader = std::function<QCoro::Task<std::optional<QString>>(QString name)>;
    // The two secrets read through `secret` and checked as `fromSecrets` does.
    [[nodiscard]] static QCoro::Task<std::optional<CloudflareSandboxConfig>> load(SecretReader secret);
    // Both trimmed of white space and line breaks; none when either is missing or blank, the
    // address does not parse, its scheme is not https (in any case) or it has no host.
    [[nodiscard]] static std::optional<CloudflareSandboxConfig> fromSecrets(const std::optional<QString>& bridgeURL,
                                                                            const std::optional<QString>& apiKey);

    friend bool operator==(const CloudflareSandboxConfig&, const CloudflareSandboxConfig&) = default;
};

class CloudflareSandboxClient {
public:
    static constexpr qsizetype kMaxStreamBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kMaxFileBytes = 64 * 1024 * 1024;

    // `clock` drives the requests' time-outs and must outlive every request.
    explicit CloudflareSandboxClient(CloudflareSandboxConfig config, const Clock& clock = SystemClock::shared());

    [[nodiscard]] const CloudflareSandboxConfig& config() const noexcept { return m_config; }

    // Any 2xx within 10 s: true; anything else false. Never throws.
    [[nodiscard]] QCoro::Task<bool> health() const;
    // The new sandbox's identifier. Throws `CloudflareSandboxError` or the HTTP client's error.
    [[nodiscard]] QCoro::Task<QString> createSandbox() const;
    // Never throws; every outcome is ignored.
    [[nodiscard]] QCoro::Task<void> destroySandbox(QString sandboxID) const;
    // Runs the argument vector (program first) under `timeLimitSeconds`; the request itself
    // allows 30 s more. Throws as `createSandbox`.
    [[nodiscard]] QCoro::Task<sandboxrules::SandboxExec::Outcome> exec(QString sandboxID, QStringList argv,
                                                                      double timeLimitSeconds) const;
    // `path` is relative to the sandbox workspace. Throw as `createSandbox`.
    [[nodiscard]] QCoro::Task<void> writeFile(QString sandboxID, QString path, QByteArray bytes) const;
    [[nodiscard]] QCoro::Task<QByteArray> readFile(QString sandboxID, QString path) const;

private:
    CloudflareSandboxConfig m_config;
    const Clock* m_clock;
};

} // namespace quillmar::cloud
