#pragma once
// Text from UTF-8 literals, for the policy tests' tables.

#include <QString>

namespace quillmar::policy {
inline QString t(const char* utf8) { return QString::fromUtf8(utf8); }
} // namespace quillmar::policy
