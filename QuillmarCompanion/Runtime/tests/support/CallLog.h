#pragma once
// What the recording fakes were asked, one line a call in order: fakes given the same log
// write into one list, which the tests compare whole.

#include <QStringList>

#include <memory>

namespace quillmar::runtime::tests {

using CallLog = std::shared_ptr<QStringList>;

} // namespace quillmar::runtime::tests
