/*
 * Registers the library's compiled-in Qt resources at most once per process, through a
 * `std::call_once`, and counts the registrations; `path` only joins strings, so it neither
 * triggers registration nor checks that the file exists.
 */
#include "QuillmarUI/Resources/QMResources.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>

// Outside every namespace, as Q_INIT_RESOURCE requires.
static void initQuillmarResources()
{
    Q_INIT_RESOURCE(quillmar_ui);
}

namespace quillmar::ui::QMResources {

namespace {

std::once_flag loaded;
std::atomic<int> loads{0};

} // namespace

void ensureLoaded()
{
    std::call_once(loaded, [] {
        initQuillmarResources();
        loads.fetch_add(1);
    });
}

int loadCount()
{
    return loads.load();
}

QString path(const QString& name)
{
    return QStringLiteral(":/quillmar/") + name;
}

} // namespace quillmar::ui::QMResources
