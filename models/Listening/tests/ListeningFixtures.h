#pragma once
// What the listening tests share: US English, whose phrases and slash dates they check.

#include <QLocale>

namespace quillmar::fixtures {

inline const QLocale kUS(QLocale::English, QLocale::UnitedStates);

} // namespace quillmar::fixtures
