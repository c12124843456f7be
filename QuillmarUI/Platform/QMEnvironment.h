#pragma once
// The accessibility and power settings views adapt to, given to the views that read them
// (no global). Read from the desktop and followed live:
// - `reduceMotion`: the portal's "org.gnome.desktop.interface" "enable-animations" is false,
//   or its "org.kde.kdeglobals.KDE" "AnimationDurationFactor" is 0;
// - `increaseContrast`: the portal's "org.freedesktop.appearance" "contrast" is 1;
// - `reduceTransparency`: this desktop has no source for it, so false until set;
// - `lowPower`: power-profiles-daemon's "ActiveProfile" is "power-saver" (on the system bus,
//   followed through "PropertiesChanged"); false without the daemon.
// Values of other types are ignored. Setters store a value; an equal one emits nothing.
// It also carries what views time themselves by: the clock, the scale every animation's
// duration goes through (1; tests may set 0), and the haptics' last-fired table.
// Main thread only.

#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Platform/QMPortalSettings.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/AvatarPlacement.h"
#include "models/Foundation/UserDefaults.h"

#include <QDBusConnection>
#include <QObject>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

class QDBusMessage;

namespace quillmar::ui {

class ApprovalDetailFactory;
class CharacterViewFactory;
struct DocumentSourceLoader;
struct QMAnimation;

class QMEnvironment final : public QObject {
    Q_OBJECT
public:
    static constexpr QStringView kPowerService = u"net.hadess.PowerProfiles";
    static constexpr QStringView kPowerPath = u"/net/hadess/PowerProfiles";

    QMEnvironment(QDBusConnection sessionBus, QDBusConnection systemBus, QObject* parent = nullptr);
    // `clock` must outlive the environment.
    QMEnvironment(QDBusConnection sessionBus, QDBusConnection systemBus, const Clock& clock,
                  QObject* parent = nullptr);
    // Out of line (QMEnvironment.cpp): destroying the members is built once there, not in
    // every source that owns an environment.
    ~QMEnvironment() override;

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    [[nodiscard]] bool increaseContrast() const { return m_increaseContrast; }
    [[nodiscard]] bool reduceTransparency() const { return m_reduceTransparency; }
    [[nodiscard]] bool lowPower() const { return m_lowPower; }
    void setReduceMotion(bool on);
    void setIncreaseContrast(bool on);
    void setReduceTransparency(bool on);
    void setLowPower(bool on);

    // Whether the window canvas drifts ("companion.canvasDrift"; off unless set true).
    static constexpr QStringView kCanvasDriftKey = u"companion.canvasDrift";
    [[nodiscard]] bool canvasDrift() const { return m_canvasDrift; }
    void setCanvasDrift(bool on);
    // Takes the settings this environment keeps from the user's defaults.
    void readDefaults(const UserDefaults& defaults);

    [[nodiscard]] const Clock& clock() const { return *m_clock; }
    // Every animation's duration is multiplied by this (at least 0).
    [[nodiscard]] double animationScale() const { return m_animationScale; }
    void setAnimationScale(double scale);
    // The animation's duration in milliseconds after the scale.
    [[nodiscard]] int milliseconds(const QMAnimation& animation) const;
    [[nodiscard]] int milliseconds(double seconds) const;

    // What draws worker characters; none until a host installs one (it must outlive the
    // environment).
    [[nodiscard]] const CharacterViewFactory* characterFactory() const { return m_characterFactory; }
    void setCharacterFactory(const CharacterViewFactory* factory) { m_characterFactory = factory; }
    // What shows an approval request's detail in place of its command (the document review);
    // none until the composition installs one (it must outlive the environment).
    [[nodiscard]] const ApprovalDetailFactory* approvalDetailFactory() const { return m_approvalDetailFactory; }
    void setApprovalDetailFactory(const ApprovalDetailFactory* factory) { m_approvalDetailFactory = factory; }
    // What renders a document's source page for the document review; none unless a host
    // injects one (no view of this program does, so the review offers no source page). Setting
    // none removes it.
    [[nodiscard]] const std::shared_ptr<const DocumentSourceLoader>& documentSourceLoader() const
    {
        return m_documentSourceLoader;
    }
    void setDocumentSourceLoader(std::shared_ptr<const DocumentSourceLoader> loader)
    {
        m_documentSourceLoader = std::move(loader);
    }
    // Supervisor machines that hold workers, for reading where a worker runs; empty unless set.
    [[nodiscard]] const WorkerPlacementFacts& placementFacts() const { return m_placementFacts; }
    void setPlacementFacts(WorkerPlacementFacts facts) { m_placementFacts = std::move(facts); }

    // When each semantic's feedback was last let through, on the continuous clock.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> lastHaptic(QMHaptics::Semantic semantic) const;
    void setLastHaptic(QMHaptics::Semantic semantic, std::chrono::nanoseconds at);

Q_SIGNALS:
    void reduceMotionChanged(bool on);
    void increaseContrastChanged(bool on);
    void reduceTransparencyChanged(bool on);
    void lowPowerChanged(bool on);
    void canvasDriftChanged(bool on);

private Q_SLOTS:
    void onPowerPropertiesChanged(const QDBusMessage& message);

private:
    void takeSetting(const QString& nameSpace, const QString& key, const QVariant& value);
    void takeProfile(const QVariant& value);
    void readProfile();
    void updateReduceMotion();

    const Clock* m_clock;
    const CharacterViewFactory* m_characterFactory = nullptr;
    const ApprovalDetailFactory* m_approvalDetailFactory = nullptr;
    std::shared_ptr<const DocumentSourceLoader> m_documentSourceLoader;
    WorkerPlacementFacts m_placementFacts;
    double m_animationScale = 1.0;
    std::array<std::optional<std::chrono::nanoseconds>, 5> m_lastHaptic;
    QMPortalSettings m_portal;
    QDBusConnection m_systemBus;
    std::optional<bool> m_animationsEnabled;
    std::optional<double> m_animationFactor;
    bool m_reduceMotion = false;
    bool m_increaseContrast = false;
    bool m_reduceTransparency = false;
    bool m_lowPower = false;
    bool m_canvasDrift = false;
};

} // namespace quillmar::ui
