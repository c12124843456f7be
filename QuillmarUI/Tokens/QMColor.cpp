/*
 * Chooses tokens for worker states, risk levels and worker identifiers, and turns hexadecimal
 * accent text into a token, components or a tint. The text functions all rest on readHex, which
 * yields three components or nothing; its two callers, hex and rgbComponents, each supply their
 * own fallback. Functions returning a reference hand out the header's shared constants.
 */
#include "QuillmarUI/Tokens/QMColor.h"

namespace quillmar::ui::QMColor {

namespace {

// The same numbers as the aura value of `accent`, but fixed: unlike the fallback of `hex`, this
// one does not follow the palette.
constexpr RgbComponents kUnreadableComponents{41 / 255.0, 106 / 255.0, 108 / 255.0};
constexpr double kCreativeMix = 0.42;
constexpr RgbComponents kCreativePaper{246 / 255.0, 243 / 255.0, 234 / 255.0};

constexpr QMColorToken kWarmTertiary = QMColorToken::uniform(rgb(156, 144, 129));
constexpr QMColorToken kAuraTertiary = QMColorToken::uniform(rgb(145, 137, 137));
constexpr QMColorToken kTertiaryLabel = QMColorToken::byAppearance(rgb(0, 0, 0, 0.26), white(0.25));

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// The value of "#RRGGBB" or "RRGGBB", by the character rules alone: Qt's number parser
// would also take signs, spaces and a "0x" prefix.
std::optional<RgbComponents> readHex(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QStringView digits(*text);
    if (digits.startsWith(u'#'))
        digits = digits.mid(1);
    // At most one "#" has been dropped, so "##12345" passes this length test and fails on its
    // second "#" below.
    if (digits.size() != 6)
        return std::nullopt;
    for (const QChar c : digits) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    // Six checked digits fit in 24 bits, so the conversion needs no success flag: "#296A6C" gives
    // 0x29, 0x6A, 0x6C, that is 41, 106, 108.
    const uint value = digits.toUInt(nullptr, 16);
    return RgbComponents{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

} // namespace

QMColorToken inkTertiary()
{
    switch (QMTheme::palette) {
    case QMPalette::warm:
        return kWarmTertiary;
    case QMPalette::aura:
        return kAuraTertiary;
    case QMPalette::standard:
    case QMPalette::auraDark:
        break;
    }
    return kTertiaryLabel;
}

const QMColorToken& status(WorkerStatus status)
{
    switch (status) {
    case WorkerStatus::idle:
        return mutedFaint;
    case WorkerStatus::working:
    case WorkerStatus::deploying:
        return positive;
    case WorkerStatus::searching:
        return info;
    case WorkerStatus::reviewing:
        return review;
    case WorkerStatus::waitingApproval:
    case WorkerStatus::waitingClarification:
        return caution;
    case WorkerStatus::paused:
        return muted;
    // The token named `idle` paints offline workers; an idle worker gets `mutedFaint`.
    case WorkerStatus::offline:
        return idle;
    case WorkerStatus::error:
        return negative;
    }
    return mutedFaint;
}

const QMColorToken& risk(RiskLevel level)
{
    switch (level) {
    case RiskLevel::safe:
        return riskSafe;
    case RiskLevel::caution:
        return riskCaution;
    case RiskLevel::critical:
        return critical;
    }
    // Reached only by a value outside the enumeration, which is shown as caution rather than as
    // safe.
    return riskCaution;
}

const QMColorToken& workerTint(const QUuid& workerID)
{
    // The top byte of data1 is the identifier's first: one starting 0a1b gives 10 × 31 + 27 = 337,
    // and 337 mod 8 picks entry 1.
    const uint first = (workerID.data1 >> 24) & 0xFF;
    const uint second = (workerID.data1 >> 16) & 0xFF;
    return workerPalette[(first * 31 + second) % workerPalette.size()];
}

QMColorToken hex(const std::optional<QString>& text)
{
    if (const auto value = readHex(text))
        return QMColorToken::uniform({value->red, value->green, value->blue, 1});
    return accent;
}

RgbComponents rgbComponents(const std::optional<QString>& text)
{
    return readHex(text).value_or(kUnreadableComponents);
}

QColor creativeTint(const std::optional<QString>& text)
{
    const RgbComponents base = rgbComponents(text);
    // Linear per channel: a black channel mixed toward 246 ends near 103 of 255.
    const auto mix = [](double c, double k) { return c * (1 - kCreativeMix) + k * kCreativeMix; };
    return QColor::fromRgbF(static_cast<float>(mix(base.red, kCreativePaper.red)),
                            static_cast<float>(mix(base.green, kCreativePaper.green)),
                            static_cast<float>(mix(base.blue, kCreativePaper.blue)), 1.0f);
}

RgbComponents sRGBComponents(const QColor& colour)
{
    const QColor converted = colour.spec() == QColor::Invalid ? colour : colour.toRgb();
    if (!converted.isValid())
        return {colour.redF(), colour.greenF(), colour.blueF()};
    return {converted.redF(), converted.greenF(), converted.blueF()};
}

} // namespace quillmar::ui::QMColor
