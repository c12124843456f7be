/*
 * Turns a token's stored components into a QColor, reading QMTheme afresh on each call that names
 * no palette.
 */
#include "QuillmarUI/Tokens/QMColorToken.h"

namespace quillmar::ui {

QColor QMColorToken::Rgba::toColor() const
{
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(alpha));
}

QColor QMColorToken::resolve() const
{
    return resolve(QMTheme::palette, QMTheme::isDark);
}

} // namespace quillmar::ui
