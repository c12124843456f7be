#pragma once
// The Help panel: a read-only page of three cards. "Getting started" walks from pairing a
// phone to approving from it in five steps; "What each section does" guides through the
// sidebar; "Trust: what the Tag hook runs" shows, word for word, the shell hook that runs
// before each tool call in a tagged folder, with a button that copies it. The script shown
// and copied is the one the tag install copies into ~/.quillmar/hooks/, read from the same
// application resource, so the two cannot differ. The copy button reads "Copied" for 2 s
// after each press (a later press does not cancel an earlier reset). Main thread only.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"
#include "QuillmarUI/Panels/PanelScaffold.h"

#include <QList>
#include <QWidget>

class QPlainTextEdit;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::settingsviews {
class TextButton;
} // namespace quillmar::settingsviews

namespace quillmar::shell {

class HelpPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCopiedMilliseconds = 2000;
    static constexpr int kScriptBoxHeight = 320;
    static inline const QString kPanelKey = QStringLiteral("help");
    static inline const QString kHookPath = QStringLiteral("~/.quillmar/hooks/quillmar-tag.sh");

    // The sections the guide names: the sidebar's Go list in its order, then Help and
    // Settings from its foot.
    [[nodiscard]] static QList<CompanionPanel> sidebarSections();

    // The Tag hook script exactly as the tag install writes it; empty if the resource is
    // missing from the build.
    [[nodiscard]] static const QString& tagHookScript();

    HelpPanelView(ui::QMEnvironment& environment, UserDefaults& defaults, ui::PanelChrome chrome,
                  QWidget* parent = nullptr);

    [[nodiscard]] bool copiedHook() const { return m_copiedHook; }
    [[nodiscard]] settingsviews::TextButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPlainTextEdit* scriptBox() const { return m_script; }
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }

    // What the copy button does: the script on the clipboard, "Copied" for 2 s.
    void copyScript();

Q_SIGNALS:
    void copiedHookChanged();

private:
    void setCopiedHook(bool copied);

    ui::QMEnvironment& m_environment;
    ui::PanelScaffold* m_scaffold = nullptr;
    settingsviews::TextButton* m_copy = nullptr;
    QPlainTextEdit* m_script = nullptr;
    bool m_copiedHook = false;
};

} // namespace quillmar::shell
