/*
 * Gathers the desktop's motion, contrast and power settings into flags that views read and follow
 * by signal. Portal values, first reads and later changes alike, pass through takeSetting; the
 * power profile comes over the system bus, from readProfile once and then from
 * onPowerPropertiesChanged, both ending in takeProfile. The flags are written by their setters
 * through store, which emits only on a real change. The rest turns animation lengths into
 * milliseconds and keeps the last haptic times.
 */
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/PlatformLogging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <cmath>

namespace quillmar::ui {

namespace {

const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kAnimationFactor = QStringLiteral("AnimationDurationFactor");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kContrast = QStringLiteral("contrast");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActiveProfile = QStringLiteral("ActiveProfile");
const QString kPowerSaver = QStringLiteral("power-saver");

// Stores `value` into `field` and emits through `changed` when it differs.
template <typename Signal>
void store(QMEnvironment* environment, bool& field, bool value, Signal changed)
{
    if (field == value)
        return;
    // The field is written before the signal, so a slot that calls the getter sees the new value.
    field = value;
    Q_EMIT(environment->*changed)(value);
}

} // namespace

QMEnvironment::QMEnvironment(QDBusConnection sessionBus, QDBusConnection systemBus, QObject* parent)
    : QMEnvironment(std::move(sessionBus), std::move(systemBus), SystemClock::shared(), parent)
{
}

QMEnvironment::QMEnvironment(QDBusConnection sessionBus, QDBusConnection systemBus, const Clock& clock,
                             QObject* parent)
    : QObject(parent), m_clock(&clock), m_portal(std::move(sessionBus)), m_systemBus(std::move(systemBus))
{
    connect(&m_portal, &QMPortalSettings::valueRead, this, &QMEnvironment::takeSetting);
    connect(&m_portal, &QMPortalSettings::valueChanged, this, &QMEnvironment::takeSetting);
    m_portal.read(kGnomeInterface, kEnableAnimations);
    m_portal.read(kKdeGlobals, kAnimationFactor);
    m_portal.read(kAppearance, kContrast);
    if (m_systemBus.isConnected()) {
        // Subscribed before the first Get is sent, so a profile change between the two is not
        // missed.
        m_systemBus.connect(kPowerService.toString(), kPowerPath.toString(), kPropertiesInterface,
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(onPowerPropertiesChanged(QDBusMessage)));
        readProfile();
    }
}

QMEnvironment::~QMEnvironment() = default;

// A value set here holds until the portal next delivers a usable animation setting, when
// updateReduceMotion works it out again.
void QMEnvironment::setReduceMotion(bool on) { store(this, m_reduceMotion, on, &QMEnvironment::reduceMotionChanged); }

void QMEnvironment::setIncreaseContrast(bool on)
{
    store(this, m_increaseContrast, on, &QMEnvironment::increaseContrastChanged);
}

void QMEnvironment::setReduceTransparency(bool on)
{
    store(this, m_reduceTransparency, on, &QMEnvironment::reduceTransparencyChanged);
}

void QMEnvironment::setLowPower(bool on) { store(this, m_lowPower, on, &QMEnvironment::lowPowerChanged); }

void QMEnvironment::takeSetting(const QString& nameSpace, const QString& key, const QVariant& value)
{
    const QString setting = nameSpace + u'.' + key;
    if (nameSpace == kGnomeInterface && key == kEnableAnimations) {
        if (const auto enabled = m_portal.boolValue(setting, value)) {
            m_animationsEnabled = enabled;
            updateReduceMotion();
        }
    } else if (nameSpace == kKdeGlobals && key == kAnimationFactor) {
        if (const auto factor = m_portal.doubleValue(setting, value)) {
            m_animationFactor = factor;
            updateReduceMotion();
        }
    } else if (nameSpace == kAppearance && key == kContrast) {
        if (const auto contrast = m_portal.uint32Value(setting, value))
            setIncreaseContrast(*contrast == 1);
    }
}

void QMEnvironment::updateReduceMotion()
{
    // Either source alone is enough, and one not yet read is an empty optional, equal to neither
    // false nor 0.0. Animations enabled with a factor of 0 gives true; enabled with 0.5, or no
    // answer at all, gives false.
    setReduceMotion(m_animationsEnabled == false || m_animationFactor == 0.0);
}

void QMEnvironment::readProfile()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPowerService.toString(), kPowerPath.toString(),
                                                       kPropertiesInterface, QStringLiteral("Get"));
    call << kPowerService.toString() << kActiveProfile;
    // The call does not block. The watcher is a child of this object, so it goes too if the
    // environment is destroyed before the reply.
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(lcPlatform) << "power: no power profile from" << kPowerService << reply.errorName();
            return;
        }
        takeProfile(QMPortalSettings::unwrapped(reply.arguments().first()));
    });
}

void QMEnvironment::takeProfile(const QVariant& value)
{
    // Any profile name but power-saver turns low power off; a value that is not a string changes
    // nothing.
    if (const auto profile = m_portal.stringValue(kActiveProfile, value))
        setLowPower(*profile == kPowerSaver);
}

void QMEnvironment::onPowerPropertiesChanged(const QDBusMessage& message)
{
    // The signal carries an interface name, then a map of changed properties. The interface bears
    // the same name as the service, so kPowerService serves for the test; changes that leave
    // ActiveProfile out are passed over.
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments[0].toString() != kPowerService)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments[1]);
    const auto found = changed.constFind(kActiveProfile);
    if (found != changed.constEnd())
        takeProfile(QMPortalSettings::unwrapped(*found));
}

void QMEnvironment::setCanvasDrift(bool on)
{
    store(this, m_canvasDrift, on, &QMEnvironment::canvasDriftChanged);
}

void QMEnvironment::readDefaults(const UserDefaults& defaults)
{
    setCanvasDrift(defaults.boolValue(kCanvasDriftKey.toString(), false));
}

void QMEnvironment::setAnimationScale(double scale)
{
    // NaN or an infinity falls back to 1; a negative scale becomes 0.
    m_animationScale = std::isfinite(scale) ? std::max(0.0, scale) : 1.0;
}

int QMEnvironment::milliseconds(double seconds) const
{
    // Negative lengths count as 0, then the product is rounded to the nearest millisecond: 0.25 s
    // gives 250 at scale 1, 125 at scale 0.5 and 0 at scale 0.
    return int(std::lround(std::max(0.0, seconds) * 1000.0 * m_animationScale));
}

int QMEnvironment::milliseconds(const QMAnimation& animation) const
{
    return milliseconds(animation.seconds);
}

std::optional<std::chrono::nanoseconds> QMEnvironment::lastHaptic(QMHaptics::Semantic semantic) const
{
    // The semantic's number is the index; at() throws for one beyond the table. An empty result
    // means no time has been stored for it yet.
    return m_lastHaptic.at(size_t(semantic));
}

void QMEnvironment::setLastHaptic(QMHaptics::Semantic semantic, std::chrono::nanoseconds at)
{
    m_lastHaptic.at(size_t(semantic)) = at;
}

} // namespace quillmar::ui

#include "moc_QMEnvironment.cpp"
