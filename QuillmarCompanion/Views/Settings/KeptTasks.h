#pragma once
// The tasks a settings view starts and nobody awaits, held until each ends: `keep(task)`.
// A task that ended before it was handed over is not held; ended ones are let go at the next
// hand-over. The view's own tasks look it up through a QPointer, so they outlive it safely.

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <vector>

namespace quillmar::settingsviews {

class KeptTasks {
public:
    void operator()(QCoro::Task<void> task)
    {
        std::erase_if(m_tasks, [](const QCoro::Task<void>& kept) { return kept.isReady(); });
        if (!task.isReady())
            m_tasks.push_back(std::move(task));
    }

private:
    std::vector<QCoro::Task<void>> m_tasks;
};

} // namespace quillmar::settingsviews
