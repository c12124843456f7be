#pragma once
// What the polling watchers' tests share: a credential look-up with a fixed answer, and the
// events and lines a watcher reports.

#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"

#include <QList>
#include <QStringList>

namespace quillmar::automationsources::testing {

inline CredentialLookup fixedCredential(std::optional<QString> answer, QStringList* asked = nullptr)
{
    return [answer, asked](QString name) -> QCoro::Task<std::optional<QString>> {
        if (asked)
            asked->append(name);
        co_return answer;
    };
}

struct Reports {
    QList<AutomationEvent> events;
    QStringList lines;

    EmitEvent emitter()
    {
        return [this](AutomationEvent event) { events.append(std::move(event)); };
    }
    OnStatus status()
    {
        return [this](QString line) { lines.append(std::move(line)); };
    }
    QStringList subjects() const
    {
        QStringList out;
        for (const AutomationEvent& event : events)
            out.append(event.subject.value_or(QString()));
        return out;
    }
};

} // namespace quillmar::automationsources::testing
