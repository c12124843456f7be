#include "adapters/Terminal/ShellIntegration.h"

#include <QStringList>

namespace quillmar::terminal {

namespace {

QString lines(std::initializer_list<QStringView> list)
{
    QStringList joined;
    for (const QStringView line : list)
        joined.append(line.toString());
    return joined.join(u'\n');
}

// The user's own copy of a start-up file, read when it is there.
QString sourceUserFile(QStringView name)
{
    const QString file = u"\"${QUILLMAR_ZDOTDIR_ORIG:-$HOME}/"_qs + name + u'"';
    return u"[ -r "_qs + file + u" ] && . "_qs + file;
}

QMap<QString, QString> makeStubFiles()
{
    QMap<QString, QString> files;
    files.insert(u".zshenv"_qs,
                 lines({u"# Quillmar shell integration (docs/TERMINAL_SIGNALS.md \u00a76). Generated per Companion launch.",
                        u"# Your own dotfiles are sourced from here; nothing in your home directory is modified.",
                        sourceUserFile(u".zshenv"),
                        u"# A user .zshenv may set ZDOTDIR itself. Follow it for the rest of the chain, then take",
                        u"# this stub directory back so the remaining stubs are still the ones zsh reads.",
                        u"if [ -n \"${ZDOTDIR:-}\" ] && [ \"${ZDOTDIR}\" != \"${QUILLMAR_SHELL_INTEGRATION_DIR:-}/zdotdir\" ]; then",
                        u"    QUILLMAR_ZDOTDIR_ORIG=\"${ZDOTDIR}\"",
                        u"fi",
                        u"[ -n \"${QUILLMAR_SHELL_INTEGRATION_DIR:-}\" ] && ZDOTDIR=\"${QUILLMAR_SHELL_INTEGRATION_DIR}/zdotdir\""}));
    files.insert(u".zprofile"_qs, sourceUserFile(u".zprofile"));
    files.insert(u".zshrc"_qs,
                 lines({u"# The user's rc FIRST \u2014 it decides the prompt, the theme, and the hooks\u2026",
                        sourceUserFile(u".zshrc"),
                        u"# \u2026and the marks LAST, so nothing that ran above can have replaced them.",
                        u"[ -r \"${QUILLMAR_SHELL_INTEGRATION_DIR:-}/quillmar.zsh\" ] && . \"${QUILLMAR_SHELL_INTEGRATION_DIR}/quillmar.zsh\"",
                        u"# Hand ZDOTDIR back. Every rc file after this one (.zlogin) is then read from the user's",
                        u"# own directory, and anything that inspects ZDOTDIR sees what it expects.",
                        u"if [ -n \"${QUILLMAR_ZDOTDIR_ORIG:-}\" ]; then ZDOTDIR=\"${QUILLMAR_ZDOTDIR_ORIG}\"; else unset ZDOTDIR; fi"}));
    files.insert(u".zlogin"_qs, sourceUserFile(u".zlogin"));
    files.insert(u".zlogout"_qs, sourceUserFile(u".zlogout"));
    return files;
}

} // namespace

bool ShellIntegration::isZsh(QStringView shellPath)
{
    // The last component as a path names it: trailing slashes do not end one.
    const QList<QStringView> components = shellPath.split(u'/', Qt::SkipEmptyParts);
    return !components.isEmpty() && components.back() == u"zsh";
}

QMap<QString, QString> ShellIntegration::environment(const QString& directory, const std::optional<QString>& userZdotdir)
{
    QMap<QString, QString> entries;
    entries.insert(directoryKey.toString(), directory);
    // Written as the stubs compare it: the folder, "/", the stub folder's name.
    entries.insert(u"ZDOTDIR"_qs, directory + u'/' + zdotdirName);
    if (userZdotdir && !userZdotdir->isEmpty())
        entries.insert(userZdotdirKey.toString(), *userZdotdir);
    return entries;
}

const QMap<QString, QString>& ShellIntegration::stubFiles()
{
    static const QMap<QString, QString> files = makeStubFiles();
    return files;
}

} // namespace quillmar::terminal
