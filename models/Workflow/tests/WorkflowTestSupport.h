#pragma once
// Shared by the workflow tests: reading machines from JSON text, journal entries, and printers that show a
// machine or a state as its JSON, and an issue as its one-line text, when a comparison fails.

#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowMachineValidator.h"
#include "models/Workflow/WorkflowRunState.h"

#include "QtPrinters.h"

#include <QJsonDocument>

#include <ostream>

namespace quillmar {

inline void PrintTo(const WorkflowMachine& machine, std::ostream* os)
{
    *os << canonicalJson(toJson(machine)).toStdString();
}

inline void PrintTo(const WorkflowMachine::State& state, std::ostream* os)
{
    *os << canonicalJson(toJson(state)).toStdString();
}

inline void PrintTo(const WorkflowMachine::Transition& transition, std::ostream* os)
{
    *os << canonicalJson(toJson(transition)).toStdString();
}

inline void PrintTo(const WorkflowMachineIssue& issue, std::ostream* os)
{
    *os << issue.description().toStdString();
}

inline WorkflowMachine readMachine(const QByteArray& json)
{
    return decodeJson<WorkflowMachine>(json);
}

inline QString q(const char* text)
{
    return QString::fromUtf8(text);
}

inline WorkflowRunFacts artifacts(qint64 count)
{
    WorkflowRunFacts facts;
    facts.artifactCount = count;
    return facts;
}

// A journal entry with the given facts, applied at a fixed moment.
inline WorkflowJournalEntry entry(WorkflowEvent event, WorkflowRunFacts facts = {})
{
    return WorkflowJournalEntry{event, Date::fromUnixSeconds(1.7e9), std::move(facts)};
}

} // namespace quillmar
