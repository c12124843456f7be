#pragma once
// A file's size as a person reads it beside the file's name, in decimal units as file
// browsers write them: "999 bytes", "1 KB", "12 KB", "1.5 MB", "2.25 GB". Kilobytes have no
// fraction, megabytes one digit, larger units two; trailing zeros are dropped, and a value that
// rounds to 1000 of a unit is written in the next one. The byte texts of the sessions' and the
// inbox's reports count in binary units and are not this. Pure function; any thread.

#include <QLocale>
#include <QString>

#include <cstdint>

namespace quillmar::bots {

// The number is written with the locale's digits and decimal separator.
[[nodiscard]] QString fileSizeText(std::int64_t bytes, const QLocale& locale = QLocale());

} // namespace quillmar::bots
