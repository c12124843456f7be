#pragma once
// The folder workers started on this computer live under, and the decimal texts launch
// contracts and crews carry: read alike by the launch, the sandboxed spawn and the crews.

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::runtime {

// The user-defaults key of the worker base.
inline constexpr QStringView kNativeWorkspaceBaseSetting = u"QuillmarNativeWorkspaceBase";

// The worker base: `stored` when it is not blank after trimming spaces and tabs, taken as
// stored with a leading "~" expanded to `home` and written plainly (`QDir::cleanPath`: no
// trailing or doubled slash); else `home`/Quillmar.
[[nodiscard]] QString nativeWorkspaceBase(const std::optional<QString>& stored, const QString& home);

// A decimal integer: an optional "+" or "-" and digits only; none for anything else and for a
// number too large.
[[nodiscard]] std::optional<qint64> strictDecimal(const QString& text);

} // namespace quillmar::runtime
