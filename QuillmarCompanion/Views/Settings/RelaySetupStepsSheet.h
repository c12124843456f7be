#pragma once
// The sheet that walks the user through running a relay of their own with one built-in guide:
// a header with the guide's symbol, name, effort and cost and "Done", then a scrolling column
// of five sections that are always there, in order: what to have before starting, the
// numbered steps (each with the command to copy, where it has one), the relay address to paste,
// what is worth knowing, and the tips every guide shares. It only shows the guide.
//
// A step's marker is the step's own number, not its place. Commands and the address are
// selectable; every text is shown as typed, never read as markup. A fixed 560 by 620.
// Main thread only.

#include "QuillmarNetworking/Transport/Relay/RelaySetupGuides.h"

#include <QDialog>

#include <functional>

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::settingsviews {

class RelaySetupStepsSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 620;

    // `close` is called by "Done"; a sheet dismissed by the desktop's own means finishes as a
    // dialog does, and its presenter treats that as the same close.
    RelaySetupStepsSheet(ui::QMEnvironment& environment, relay::RelaySetupGuide guide, std::function<void()> close,
                         QWidget* parent = nullptr);

    [[nodiscard]] const relay::RelaySetupGuide& guide() const { return m_guide; }

private:
    relay::RelaySetupGuide m_guide;
    std::function<void()> m_close;
};

} // namespace quillmar::settingsviews
