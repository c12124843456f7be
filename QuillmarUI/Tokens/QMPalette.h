#pragma once
// The four palettes every colour token has a value for, and the process-wide theme setting:
// the palette in force and whether the application is drawn dark. `standard` is the only
// palette that follows the appearance; `warm` and `aura` are light-only, `auraDark` dark-only.
//
// Main thread only: the two settings are plain variables, read while drawing. The palette is
// never changed by the application itself, so it shows `standard`; the appearance flag is
// written by `QMAppearance`.

namespace quillmar::ui {

enum class QMPalette { standard, warm, aura, auraDark };

struct QMTheme {
    QMTheme() = delete;

    // The palette in force.
    static inline QMPalette palette = QMPalette::standard;
    // Whether the application is drawn in the dark appearance.
    static inline bool isDark = false;

    [[nodiscard]] static bool isAura() { return palette == QMPalette::aura || palette == QMPalette::auraDark; }
};

} // namespace quillmar::ui
