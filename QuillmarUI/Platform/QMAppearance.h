#pragma once
// Whether the application is drawn light or dark. The user's preference
// ("companion.appearance": "system", "light" or "dark"; anything else is "system") decides,
// and under "system" the desktop's colour scheme from the desktop portal does:
// 1 is dark, 2 and 0 are light, followed live through "SettingChanged". Until the portal
// answers with a 32-bit unsigned integer (no bus, no portal, an error, another type, or a
// slow answer), the platform palette's window colour decides: dark when it is dark. Start-up
// never waits for the portal; an answer that comes late still applies.
//
// Every change of `isDark` sets the theme's appearance flag, installs an application palette
// built from the colour tokens under the Fusion style, and repaints the top-level widgets.
// Main thread only.

#include "QuillmarUI/Platform/QMPortalSettings.h"

#include "models/Coding/Coding.h"

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <QTimer>

#include <optional>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {

class QMAppearance final : public QObject {
    Q_OBJECT
public:
    QUILLMAR_NESTED_ENUM(Preference, system, light, dark)

    static constexpr QStringView kPreferenceKey = u"companion.appearance";
    // How long the portal has before the platform palette is named as the source in the log.
    static constexpr int kPortalWaitMilliseconds = 500;

    // `platformWindow`: the window colour of the platform's own palette.
    QMAppearance(const UserDefaults& defaults, QDBusConnection sessionBus,
                 QColor platformWindow = platformWindowColour(), QObject* parent = nullptr);

    // The window colour of the palette the application had before any appearance installed
    // its own (read once, on the first call).
    [[nodiscard]] static QColor platformWindowColour();
    // The preference from its raw text; anything but the three exact values is `system`.
    [[nodiscard]] static Preference preferenceFromText(const std::optional<QString>& text);
    // The application palette built from the colour tokens for this appearance.
    [[nodiscard]] static QPalette tokenPalette(bool dark);

    [[nodiscard]] Preference preference() const { return m_preference; }
    void setPreference(Preference preference);
    // The desktop's scheme (the tray icon follows it, whatever the preference).
    [[nodiscard]] bool desktopIsDark() const { return m_desktopIsDark; }
    // What the application is drawn in.
    [[nodiscard]] bool isDark() const { return m_isDark; }
    // Whether the desktop portal has answered with a usable scheme.
    [[nodiscard]] bool portalAnswered() const { return m_portalAnswered; }

Q_SIGNALS:
    void desktopIsDarkChanged(bool dark);
    void isDarkChanged(bool dark);

private:
    void takeScheme(const QString& nameSpace, const QString& key, const QVariant& value);
    void setDesktopIsDark(bool dark);
    void refresh(bool force);
    static void install(bool dark);

    QMPortalSettings m_portal;
    QTimer m_portalWait;
    Preference m_preference = Preference::system;
    bool m_fallbackIsDark = false;
    bool m_desktopIsDark = false;
    bool m_isDark = false;
    bool m_portalAnswered = false;
};

} // namespace quillmar::ui
