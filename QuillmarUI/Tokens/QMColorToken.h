#pragma once
// One named colour of the design system: five sRGB values, one for each palette and, for the
// `standard` palette, one for the light and one for the dark appearance. Resolving a token
// reads the palette and appearance in force at that moment, so a token always draws the
// value that fits; it allocates nothing. Tokens are constant objects, safe to read from any
// thread.

#include "QuillmarUI/Tokens/QMPalette.h"

#include <QColor>

namespace quillmar::ui {

class QMColorToken {
public:
    // Components in 0…1.
    struct Rgba {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 1;

        friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
        [[nodiscard]] QColor toColor() const;
    };

    // Values in the order warm, aura, auraDark, standard dark, standard light.
    constexpr QMColorToken(Rgba warm, Rgba aura, Rgba auraDark, Rgba standardDark, Rgba standardLight)
        : m_warm(warm), m_aura(aura), m_auraDark(auraDark), m_standardDark(standardDark), m_standardLight(standardLight)
    {
    }
    // One value for every light palette (standard light, warm, aura), one for every dark one.
    [[nodiscard]] static constexpr QMColorToken lightDark(Rgba light, Rgba dark)
    {
        return QMColorToken(light, light, dark, dark, light);
    }
    // The same value everywhere.
    [[nodiscard]] static constexpr QMColorToken uniform(Rgba value) { return lightDark(value, value); }
    // A value by appearance alone, whatever the palette.
    [[nodiscard]] static constexpr QMColorToken byAppearance(Rgba light, Rgba dark)
    {
        QMColorToken token = lightDark(light, dark);
        token.m_appearanceOnly = true;
        return token;
    }

    [[nodiscard]] constexpr Rgba value(QMPalette palette, bool dark) const
    {
        if (m_appearanceOnly)
            return dark ? m_standardDark : m_standardLight;
        switch (palette) {
        case QMPalette::auraDark:
            return m_auraDark;
        case QMPalette::aura:
            return m_aura;
        case QMPalette::warm:
            return m_warm;
        case QMPalette::standard:
            break;
        }
        return dark ? m_standardDark : m_standardLight;
    }
    // The colour for the palette and appearance in force (`QMTheme`).
    [[nodiscard]] QColor resolve() const;
    [[nodiscard]] QColor resolve(QMPalette palette, bool dark) const { return value(palette, dark).toColor(); }

    friend constexpr bool operator==(const QMColorToken&, const QMColorToken&) = default;

private:
    Rgba m_warm;
    Rgba m_aura;
    Rgba m_auraDark;
    Rgba m_standardDark;
    Rgba m_standardLight;
    bool m_appearanceOnly = false;
};

// sRGB components given as 0…255 (exactly c/255) with an opacity.
[[nodiscard]] constexpr QMColorToken::Rgba rgb(int red, int green, int blue, double alpha = 1)
{
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
}
[[nodiscard]] constexpr QMColorToken::Rgba white(double alpha = 1) { return rgb(255, 255, 255, alpha); }

} // namespace quillmar::ui
