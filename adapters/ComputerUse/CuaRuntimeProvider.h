#pragma once
// The computer-use provider built on the local VM service: machines live in lume (reached
// through `LumeClient`), agents drive them through the cua program's MCP server pointed at
// that service, and screenshots come from a function handed in at construction.
//
// Every field is set at construction and never changes, so one provider may serve many tasks
// at once; it holds no lock and no per-machine state, and each operation copies what it
// needs before it first suspends. A machine name that begins with "-" is refused by every
// operation (cua would read it as an option); `status` answers `unknown` for it.

#include "adapters/ComputerUse/CuaRuntimeError.h"
#include "adapters/ComputerUse/LumeClient.h"
#include "adapters/ComputerUse/RuntimeProvider.h"

#include "models/Foundation/Clock.h"

#include <QUrl>

#include <functional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::computeruse {

// The descriptor's identity, kept in settings.
struct CuaRuntimeSettings {
    static inline const QString idKey = QStringLiteral("companion.cuaRuntimeID");
    static inline const QString homepageKey = QStringLiteral("companion.cuaHomepage");

    QString id = QStringLiteral("com.trycua.cua");
    QUrl homepage = QUrl(QStringLiteral("https://github.com/trycua/cua"));

    // The settings; a blank, unset or unparsable one keeps its default.
    [[nodiscard]] static CuaRuntimeSettings load(const UserDefaults& defaults);

    QUILLMAR_RECORD_FIELDS(CuaRuntimeSettings, id, homepage)
};

class CuaRuntimeProvider final : public RuntimeProvider {
public:
    // How every machine of this provider is made.
    struct VMSpec {
        // Pulled from the service before each creation.
        QString image;
        QString os;
        qint64 cpu = 0;
        QString memory;
        QString diskSize;
        QString display;

        QUILLMAR_RECORD_FIELDS(VMSpec, image, os, cpu, memory, diskSize, display)
    };

    // Machine name → image bytes; must be callable from any thread.
    using ScreenshotSource = std::function<QCoro::Task<QByteArray>(QString name)>;

    // `clock` times the start's wait and must outlive the provider.
    CuaRuntimeProvider(LumeClient lume, VMSpec spec, double startTimeout, double startPollInterval,
                       ScreenshotSource screenshotSource = {}, CuaRuntimeSettings settings = {},
                       const Clock& clock = SystemClock::shared());

    [[nodiscard]] const LumeClient& lume() const { return m_lume; }
    [[nodiscard]] const VMSpec& spec() const { return m_spec; }
    [[nodiscard]] double startTimeout() const { return m_startTimeout; }
    [[nodiscard]] double startPollInterval() const { return m_startPollInterval; }

    // Built afresh on each read.
    [[nodiscard]] RuntimeManifest manifest() const override;
    // Pulls the spec's image, then creates the machine; a failed pull creates nothing.
    [[nodiscard]] QCoro::Task<> create(QString name) const override;
    [[nodiscard]] QCoro::Task<QList<VMDescriptor>> list() const override;
    // Runs the machine (no display, no shared folders, clipboard shared), then waits for
    // "running"; past the time-out throws `LumeError::timedOut()` and leaves the machine as
    // the service has it.
    [[nodiscard]] QCoro::Task<> start(QString name) const override;
    [[nodiscard]] QCoro::Task<> stop(QString name) const override;
    [[nodiscard]] QCoro::Task<> remove(QString name) const override;
    // From the machine's record: "running" with an address `healthy`, without one `idle`;
    // "stopped" `offline`; "error", "failed", "crashed" `crashed`; anything else, and any
    // failure to read it, `unknown`.
    [[nodiscard]] QCoro::Task<RuntimeHealth> status(QString name) const override;
    // "cua mcp --provider lume --sandbox <name>" with LUME_API set to the service's address.
    [[nodiscard]] QCoro::Task<MCPWorkloadDescriptor> mcpWorkload(QString name) const override;
    // The source's bytes; `screenshotUnavailable` without a source.
    [[nodiscard]] QCoro::Task<QByteArray> screenshot(QString name) const override;

    // The health the service's record means.
    [[nodiscard]] static RuntimeHealth health(const VMDescriptor& machine);

private:
    LumeClient m_lume;
    VMSpec m_spec;
    double m_startTimeout;
    double m_startPollInterval;
    ScreenshotSource m_screenshotSource;
    CuaRuntimeSettings m_settings;
    const Clock* m_clock;
};

} // namespace quillmar::computeruse
