/*
 * Settles whether the application is drawn light or dark and installs the matching theme flag,
 * style and palette. Two inputs feed the result: the user's preference, and the desktop's scheme,
 * which starts from the platform window colour and is replaced when the portal answers. takeScheme
 * filters the portal's values and hands them to setDesktopIsDark; that and setPreference both end
 * in refresh, which picks the winner and calls install. The portal's signals are connected before
 * the first read is sent.
 */
#include "QuillmarUI/Platform/QMAppearance.h"

#include "QuillmarUI/Platform/PlatformLogging.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace quillmar::ui {

namespace {

const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// An invalid colour counts as light. Lightness is the HSL kind, from 0 to 1: #404040 gives about
// 0.25 and is dark, white gives 1 and is light.
bool isDarkColour(const QColor& colour)
{
    return colour.isValid() && colour.lightnessF() < 0.5;
}

} // namespace

QMAppearance::QMAppearance(const UserDefaults& defaults, QDBusConnection sessionBus, QColor platformWindow,
                           QObject* parent)
    : QObject(parent),
      m_portal(std::move(sessionBus)),
      m_preference(preferenceFromText(defaults.string(kPreferenceKey.toString()))),
      m_fallbackIsDark(isDarkColour(platformWindow))
{
    m_desktopIsDark = m_fallbackIsDark;
    connect(&m_portal, &QMPortalSettings::valueRead, this, &QMAppearance::takeScheme);
    connect(&m_portal, &QMPortalSettings::valueChanged, this, &QMAppearance::takeScheme);
    m_portalWait.setSingleShot(true);
    m_portalWait.setInterval(kPortalWaitMilliseconds);
    // Nothing stops this timer when an answer comes, so the flag is checked here; the timeout only
    // logs and leaves the scheme as it is.
    connect(&m_portalWait, &QTimer::timeout, this, [this] {
        if (!m_portalAnswered)
            qCInfo(lcPlatform) << "appearance: no colour scheme from the desktop portal yet; the platform palette decides";
    });
    // The first paint uses the fallback; the portal's answer repaints when it comes.
    refresh(true);
    m_portalWait.start();
    m_portal.read(kAppearanceNamespace, kColorSchemeKey);
}

QColor QMAppearance::platformWindowColour()
{
    static const QColor platform = QGuiApplication::palette().color(QPalette::Window);
    return platform;
}

QMAppearance::Preference QMAppearance::preferenceFromText(const std::optional<QString>& text)
{
    if (!text)
        return Preference::system;
    return enumFromRawValue<Preference>(*text).value_or(Preference::system);
}

QPalette QMAppearance::tokenPalette(bool dark)
{
    const QMPalette palette = QMTheme::palette;
    const auto colour = [&](const QMColorToken& token) { return token.resolve(palette, dark); };
    QPalette result;
    result.setColor(QPalette::Window, colour(QMColor::canvas));
    result.setColor(QPalette::Base, colour(QMColor::paper));
    result.setColor(QPalette::Text, colour(QMColor::ink));
    result.setColor(QPalette::WindowText, colour(QMColor::ink));
    result.setColor(QPalette::ButtonText, colour(QMColor::ink));
    result.setColor(QPalette::Highlight, colour(QMColor::accent));
    result.setColor(QPalette::Button, colour(QMColor::surface));
    result.setColor(QPalette::PlaceholderText, QMColor::inkTertiary().resolve(palette, dark));
    result.setColor(QPalette::Mid, colour(QMColor::hairline));
    // What is off is drawn in the faint ink the desktop gives disabled text, not in the ink of
    // what is on: a menu entry or a button that cannot be used looks it.
    const QColor off = QMColor::inkTertiary().resolve(palette, dark);
    // The calls above set a role for every colour group, so the disabled group is overridden after
    // them; done earlier, it would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        result.setColor(QPalette::Disabled, role, off);
    return result;
}

void QMAppearance::setPreference(Preference preference)
{
    if (preference == m_preference)
        return;
    m_preference = preference;
    refresh(false);
}

void QMAppearance::takeScheme(const QString& nameSpace, const QString& key, const QVariant& value)
{
    if (nameSpace != kAppearanceNamespace || key != kColorSchemeKey)
        return;
    // A value of another type yields nothing and leaves both the scheme and m_portalAnswered as
    // they were.
    const auto scheme = m_portal.uint32Value(nameSpace + u'.' + key, value);
    if (!scheme)
        return;
    m_portalAnswered = true;
    setDesktopIsDark(*scheme == 1);
}

// The desktop's own signal goes out even when the preference hides the change: with `light` set, a
// switch to dark emits desktopIsDarkChanged(true), then refresh finds isDark still false and
// stops.
void QMAppearance::setDesktopIsDark(bool dark)
{
    if (dark == m_desktopIsDark)
        return;
    m_desktopIsDark = dark;
    Q_EMIT desktopIsDarkChanged(dark);
    refresh(false);
}

// `force` is for the constructor: m_isDark starts false, so a light start would look unchanged and
// install nothing. Installing comes before the signal, so slots of isDarkChanged already see the
// new theme flag.
void QMAppearance::refresh(bool force)
{
    bool dark = m_desktopIsDark;
    if (m_preference == Preference::dark)
        dark = true;
    else if (m_preference == Preference::light)
        dark = false;
    if (dark == m_isDark && !force)
        return;
    const bool changed = dark != m_isDark;
    m_isDark = dark;
    install(dark);
    if (changed)
        Q_EMIT isDarkChanged(dark);
}

void QMAppearance::install(bool dark)
{
    QMTheme::isDark = dark;
    // Without a QApplication there is no widget style or palette to set, so only the theme flag
    // changes.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (QApplication::style()->name().compare(u"fusion", Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(tokenPalette(dark));
    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->update();
}

} // namespace quillmar::ui

#include "moc_QMAppearance.cpp"
