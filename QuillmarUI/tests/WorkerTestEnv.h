#pragma once
// What the worker and approval view tests share: an environment on a manual clock (set at a
// fixed noon, 2026-03-11 UTC), the canvas behind a golden and the accessible text of a widget.

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QAccessible>
#include <QWidget>

namespace quillmar::ui::tests {

inline const Date kNow = Date::fromUnixSeconds(1'773'230'400);

struct Env {
    ManualClock clock{kNow};
    QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")), clock};
    [[nodiscard]] bool played(QMHaptics::Semantic semantic) const
    {
        return environment.lastHaptic(semantic).has_value();
    }
};

// A golden's backdrop: the widget fills itself with the window canvas of the palette in force.
inline void fillWithCanvas(QWidget& widget)
{
    widget.setAutoFillBackground(true);
    QPalette background = widget.palette();
    background.setColor(QPalette::Window, QMColor::canvas.resolve());
    widget.setPalette(background);
}

inline QString spoken(QWidget* widget, QAccessible::Text text = QAccessible::Name)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(text) : QString();
}

} // namespace quillmar::ui::tests
