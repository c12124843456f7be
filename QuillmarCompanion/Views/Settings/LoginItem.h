#pragma once
// Opening at login on a Linux desktop: the XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/quillmar-companion.desktop" (~/.config when the variable is
// unset or not absolute) that starts this program by its absolute path. The entry counts as
// enabled when it is a regular file this program wrote (its marker line) and it does not say
// "Hidden=true". It is written whole in one atomic replace, mode 0600, never through a link;
// an entry at that path that this program did not write (or a link) is left as it is and the
// change fails, naming it. Main thread only.

#include <QString>

#include <optional>

namespace quillmar::settingsviews {

class LoginItem {
public:
    // `configHome` empty: the environment's; `program` empty: this process's executable.
    explicit LoginItem(QString configHome = {}, QString program = {});

    [[nodiscard]] QString entryPath() const;
    [[nodiscard]] bool isEnabled() const;
    // None on success, else the reason, for "Open-at-login change failed: <reason>".
    [[nodiscard]] std::optional<QString> setEnabled(bool enabled) const;
    // The entry's text for `program`.
    [[nodiscard]] static QByteArray entryText(const QString& program);

private:
    QString m_configHome;
    QString m_program;
};

} // namespace quillmar::settingsviews
