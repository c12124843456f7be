#pragma once
// The twelve text roles. Each takes its text style's design size scaled by the desktop's
// body font (a role's pixel size is the style's size × body pixel size ÷ 13), a weight, and
// for some small capitals, fixed-width digits or the fixed-width design.

#include <QFont>
#include <QString>

#include <array>

namespace quillmar::ui {

enum class QMType {
    screenTitle,
    sectionHeader,
    workerName,
    body,
    eventRow,
    statusWord,
    messagePreview,
    metadata,
    progressValue,
    diffCode,
    heroNumeric,
    provenance,
};

inline constexpr std::array<QMType, 12> kAllTypes = {
    QMType::screenTitle,    QMType::sectionHeader, QMType::workerName,    QMType::body,
    QMType::eventRow,       QMType::statusWord,    QMType::messagePreview, QMType::metadata,
    QMType::progressValue,  QMType::diffCode,      QMType::heroNumeric,   QMType::provenance,
};

namespace QMTypography {

inline constexpr double titleTracking = -0.4;
inline constexpr double nameTracking = -0.2;
// The body size the design sizes are given for.
inline constexpr double kDesignBodyPixels = 13;

// What a role asks for, before it meets a font.
struct RoleTraits {
    double designSize = 13;
    QFont::Weight weight = QFont::Normal;
    bool smallCaps = false;
    // Every digit the same width, so counters do not jitter.
    bool fixedDigits = false;
    // Every character the same width.
    bool fixedDesign = false;
    double tracking = 0;
};

[[nodiscard]] RoleTraits traits(QMType role);
[[nodiscard]] double tracking(QMType role);

// The role's font on `bodyFont` (its pixel size, or its point size at the screen's density).
[[nodiscard]] QFont font(QMType role, const QFont& bodyFont);
// The same on the application's font.
[[nodiscard]] QFont font(QMType role);

// Whether digits of these advances would jitter: true when any two differ.
[[nodiscard]] bool digitsDiffer(const std::array<qreal, 10>& advances);

// The text as the role sets it: lower-cased for `statusWord` (small capitals then draw every
// letter as a small capital). Accessible names keep the original text.
[[nodiscard]] QString displayText(QMType role, const QString& text);

} // namespace QMTypography

} // namespace quillmar::ui
