#pragma once
// The tasks a settings view starts and nobody awaits, held until each ends: `keep(task)`.
// They are watched as the runtime's own launched tasks are (`async::LaunchedTasks`), so a
// failure that escapes one is logged rather than dropped. A view gone before its task ended
// lets go of it; the view's own tasks look it up through a QPointer, so they outlive it safely.

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <qcoro/qcorotask.h>

namespace quillmar::settingsviews {

class KeptTasks {
public:
    void operator()(QCoro::Task<void> task) { m_tasks.launch(QStringLiteral("settings"), std::move(task)); }

private:
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::settingsviews
