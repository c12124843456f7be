/*
 * Finishes worker adoption at once, without doing any work.
 */
#include "QuillmarCompanion/Runtime/Gateways/AbsentAdoption.h"

namespace quillmar::runtime {

QCoro::Task<void> AbsentAdoption::startWorkerAdoption()
{
    co_return;
}

} // namespace quillmar::runtime
