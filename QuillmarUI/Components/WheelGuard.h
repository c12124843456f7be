#pragma once
// The wheel over a drop-down or a number field that has no keyboard focus scrolls the page it
// sits in, instead of changing the value under the pointer (a page of settings scrolled past
// a drop-down would otherwise pick another entry and save it). Once the control has the focus
// (a click, or Tab) the wheel changes its value as usual; a wheel no longer gives it the focus.
// Installed on the application.

#include <QObject>

namespace quillmar::ui {

class WheelGuard final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quillmar::ui
