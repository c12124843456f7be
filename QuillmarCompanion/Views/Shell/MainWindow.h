#pragma once
// The application's main window: "Quillmar", 1280 × 820 unless the desktop says otherwise,
// with the desktop's own title bar, the main window view as its content and its menus. Its
// focus chain is the view's: Tab with nothing focused lands on the home surface's prompt.

#include <QMainWindow>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CompanionRuntime;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMAppearance;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::shell {

class CompanionCommands;
class MainWindowView;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1280, 820};
    // Small enough for a laptop beside another window, large enough for the rail and the
    // whole greeting of a long first name.
    static constexpr QSize kMinimumSize{900, 600};

    MainWindow(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
               ui::QMAppearance& appearance, QWidget* parent = nullptr);

    [[nodiscard]] MainWindowView* view() const { return m_view; }
    [[nodiscard]] CompanionCommands* commands() const { return m_commands; }

protected:
    bool focusNextPrevChild(bool next) override;

private:
    MainWindowView* m_view;
    CompanionCommands* m_commands;
};

} // namespace quillmar::shell
