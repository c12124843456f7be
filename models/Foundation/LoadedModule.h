#pragma once
// The program's modules: small shared libraries loaded on first use, so that a start that
// never uses a feature never loads the libraries behind it (text recognition, PDF pages, the
// pairing QR code, the system voice). A module is looked for in the installed program's module
// folder ("lib/quillmar" of its prefix, beside "bin") and, for a program of the build tree, in
// the build tree's "modules" folder. A module loaded stays loaded until the process ends.
//
// A module exports one C function, `const Interface* <symbol>(int interfaceVersion)`, that
// gives its interface (an abstract class of Qt types only) or nothing for another version.

#include <QString>
#include <QStringList>

namespace quillmar::modules {

struct ModuleEntry {
    // None when the module is missing, cannot be loaded or lacks the symbol.
    QFunctionPointer entry = nullptr;
    // Why not, as a sentence.
    QString error;
};

// The folders searched, in order.
[[nodiscard]] QStringList moduleFolders();

// The entry `symbol` of the module file `fileName` ("libquillmar-qrcode.so"), loaded at the
// first call and remembered, a failure too: that one is said once as a warning that `feature`
// ("the pairing QR code") is unavailable. Callable from any thread.
[[nodiscard]] ModuleEntry moduleEntry(const QString& fileName, const char* symbol, const char* feature);

// Whether the module file `fileName` lies in one of the folders, found without loading it: a
// caller that loads it later can refuse at once when it is missing. `error`, when given, is
// then set to the sentence `moduleEntry` would give.
[[nodiscard]] bool moduleIsPresent(const QString& fileName, QString* error = nullptr);

// Tests: searches `folders` in place of the defaults (an empty list restores them) and
// forgets what was loaded or missed before.
void setModuleFoldersForTesting(const QStringList& folders);

// The interface of a module, checked against the version this program was built with; none,
// with `error` set when given, when the module is missing, broken or of another version.
template <typename Interface>
[[nodiscard]] const Interface* loadModule(const QString& fileName, const char* symbol, const char* feature,
                                          QString* error)
{
    const ModuleEntry found = moduleEntry(fileName, symbol, feature);
    const Interface* module = nullptr;
    if (found.entry) {
        using Entry = const Interface* (*)(int);
        module = reinterpret_cast<Entry>(found.entry)(Interface::interfaceVersion);
    }
    if (!module && error)
        *error = found.entry ? QStringLiteral("The module %1 was built for another version of Quillmar.").arg(fileName)
                             : found.error;
    return module;
}

} // namespace quillmar::modules

// A module's entry function `symbol`: its one `Implementation` of `Interface`, given only to a
// program built for the same interface version.
#define QUILLMAR_MODULE_ENTRY(symbol, Interface, Implementation)                                        \
    extern "C" Q_DECL_EXPORT const Interface* symbol(int interfaceVersion)                             \
    {                                                                                                  \
        static const Implementation module;                                                            \
        return interfaceVersion == Interface::interfaceVersion ? &module : nullptr;                    \
    }
