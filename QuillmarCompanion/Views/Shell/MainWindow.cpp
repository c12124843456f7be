#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include "QuillmarCompanion/Views/Shell/CompanionCommands.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"

#include <QMenuBar>

namespace quillmar::shell {

MainWindow::MainWindow(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                       ui::QMAppearance& appearance, QWidget* parent)
    : QMainWindow(parent), m_view(new MainWindowView(runtime, environment, defaults, this)),
      m_commands(new CompanionCommands(menuBar(), this, defaults, appearance))
{
    setWindowTitle(QStringLiteral("Quillmar"));
    setCentralWidget(m_view);
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // Every Tab in the window comes here, from a focused widget or with none: the chain is put
    // in its order first, with what came since the last Tab.
    m_view->orderFocusChain();
    return QMainWindow::focusNextPrevChild(next);
}

} // namespace quillmar::shell

#include "moc_MainWindow.cpp"
