#pragma once
// The design system's files (symbols and their map) are compiled into the library as Qt
// resources under ":/quillmar/". The library is static, so the resources are registered on
// first use; nothing is looked up on disk, and a missing file is a build fault, never a
// failure at run time. The one optional file is the character's eye-fit table
// ("eyefit.json"): a build may list it or not, and without it faces sit centred.

#include <QString>

namespace quillmar::ui::QMResources {

// Registers the resources once, from any thread; later calls return at once.
void ensureLoaded();
// How many times registration ran (one after any number of calls).
[[nodiscard]] int loadCount();
// The resource path of a file of the design system, "symbols.map" → ":/quillmar/symbols.map".
[[nodiscard]] QString path(const QString& name);

} // namespace quillmar::ui::QMResources
