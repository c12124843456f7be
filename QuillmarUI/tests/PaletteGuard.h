#pragma once
// The palette and appearance in force for one test, put back afterwards.

#include "QuillmarUI/Tokens/QMPalette.h"

namespace quillmar::ui::tests {

class PaletteGuard {
public:
    PaletteGuard(QMPalette palette, bool dark) : m_palette(QMTheme::palette), m_dark(QMTheme::isDark)
    {
        QMTheme::palette = palette;
        QMTheme::isDark = dark;
    }
    ~PaletteGuard()
    {
        QMTheme::palette = m_palette;
        QMTheme::isDark = m_dark;
    }
    PaletteGuard(const PaletteGuard&) = delete;
    PaletteGuard& operator=(const PaletteGuard&) = delete;

private:
    QMPalette m_palette;
    bool m_dark;
};

} // namespace quillmar::ui::tests
