#pragma once
// The error of the engine's automation changes and of the application's job dispatch, with
// the sentences the user sees for it.

#include "models/Foundation/Error.h"

#include <QString>

#include <exception>

namespace quillmar::automationkit {

enum class AutomationEngineErrorCode {
    // The application's job dispatch could not start or reach a worker for a run; the message
    // is the application's own sentence.
    invalid,
    // No automation has the id of an update, switch or delete; nothing was changed.
    notFound,
};

class AutomationEngineError : public ErrorWithCode<AutomationEngineErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static AutomationEngineError invalid(QString message);
    // "That automation no longer exists."
    [[nodiscard]] static AutomationEngineError notFound();

    // How a run record writes it: `invalid("<message>")` or `notFound`.
    [[nodiscard]] QString runRecordText() const;
};

// The status line of an automation change (save, update, switch, delete) that failed:
// "That automation no longer exists.", "Couldn't apply the automation change: " and the
// dispatcher's sentence, or "Automation error: " and the error's own sentence.
[[nodiscard]] QString automationChangeStatusLine(const std::exception& error);

} // namespace quillmar::automationkit
