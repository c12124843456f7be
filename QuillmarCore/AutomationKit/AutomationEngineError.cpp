/*
 * Makes the engine's two kinds of error and puts errors into words, once in the form a run record
 * keeps and once as the status line shown after a failed change.
 */
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"

namespace quillmar::automationkit {

AutomationEngineError AutomationEngineError::invalid(QString message)
{
    return AutomationEngineError(AutomationEngineErrorCode::invalid, std::move(message));
}

AutomationEngineError AutomationEngineError::notFound()
{
    return AutomationEngineError(AutomationEngineErrorCode::notFound,
                                 QStringLiteral("That automation no longer exists."));
}

QString AutomationEngineError::runRecordText() const
{
    switch (code()) {
    case AutomationEngineErrorCode::invalid:
        return u"invalid(\"" + message() + u"\")";
    case AutomationEngineErrorCode::notFound:
        break;
    }
    // Placed after the switch so that a code value outside the enumeration still returns a text.
    return QStringLiteral("notFound");
}

QString automationChangeStatusLine(const std::exception& error)
{
    // The pointer form of the cast gives null for any other exception, which then takes the
    // general sentence below.
    if (const auto* engine = dynamic_cast<const AutomationEngineError*>(&error)) {
        if (engine->code() == AutomationEngineErrorCode::invalid)
            return u"Couldn't apply the automation change: " + engine->message();
        return engine->message();
    }
    return u"Automation error: " + messageOf(error);
}

} // namespace quillmar::automationkit
