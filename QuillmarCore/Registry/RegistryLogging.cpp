#include "QuillmarCore/Registry/RegistryLogging.h"

#include "models/Foundation/Error.h"

QUILLMAR_LOGGING_CATEGORY(lcEventBus, QUILLMAR_LOG_CORE, "event-bus")
QUILLMAR_LOGGING_CATEGORY(lcWorkerRegistry, QUILLMAR_LOG_CORE, "worker-registry")

namespace quillmar::registry {

QString errorDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace quillmar::registry
