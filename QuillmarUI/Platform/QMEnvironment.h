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
// Main thread only.

#include "QuillmarUI/Platform/QMPortalSettings.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;

namespace quillmar::ui {

class QMEnvironment final : public QObject {
    Q_OBJECT
public:
    static constexpr QStringView kPowerService = u"net.hadess.PowerProfiles";
    static constexpr QStringView kPowerPath = u"/net/hadess/PowerProfiles";

    QMEnvironment(QDBusConnection sessionBus, QDBusConnection systemBus, QObject* parent = nullptr);

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    [[nodiscard]] bool increaseContrast() const { return m_increaseContrast; }
    [[nodiscard]] bool reduceTransparency() const { return m_reduceTransparency; }
    [[nodiscard]] bool lowPower() const { return m_lowPower; }
    void setReduceMotion(bool on);
    void setIncreaseContrast(bool on);
    void setReduceTransparency(bool on);
    void setLowPower(bool on);

Q_SIGNALS:
    void reduceMotionChanged(bool on);
    void increaseContrastChanged(bool on);
    void reduceTransparencyChanged(bool on);
    void lowPowerChanged(bool on);

private Q_SLOTS:
    void onPowerPropertiesChanged(const QDBusMessage& message);

private:
    void takeSetting(const QString& nameSpace, const QString& key, const QVariant& value);
    void takeProfile(const QVariant& value);
    void readProfile();
    void updateReduceMotion();

    QMPortalSettings m_portal;
    QDBusConnection m_systemBus;
    std::optional<bool> m_animationsEnabled;
    std::optional<double> m_animationFactor;
    bool m_reduceMotion = false;
    bool m_increaseContrast = false;
    bool m_reduceTransparency = false;
    bool m_lowPower = false;
};

} // namespace quillmar::ui
