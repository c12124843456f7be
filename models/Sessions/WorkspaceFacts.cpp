/*
 * Supplies the one fixed list of folder names that count as rebuildable.
 */
#include "models/Sessions/WorkspaceFacts.h"

namespace quillmar {

const QStringList& WorkspaceFacts::rebuildableNames()
{
    // Built once, on the first call, under C++'s thread-safe static initialisation; callers get a
    // reference to it, valid until the program exits.
    static const QStringList names{
        QStringLiteral("node_modules"), QStringLiteral(".venv"),  QStringLiteral("venv"),
        QStringLiteral("__pycache__"),  QStringLiteral("target"), QStringLiteral("build"),
        QStringLiteral("dist"),         QStringLiteral(".next"),  QStringLiteral(".nuxt"),
        QStringLiteral(".cache"),       QStringLiteral(".gradle"), QStringLiteral("Pods"),
        QStringLiteral(".turbo"),       QStringLiteral(".pytest_cache"), QStringLiteral("DerivedData"),
    };
    return names;
}

} // namespace quillmar
