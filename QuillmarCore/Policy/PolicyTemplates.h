#pragma once
// The three ready-made policy texts; a missing policy file is seeded with `conservative`.

#include <QString>

namespace quillmar::policy {

struct PolicyTemplates {
    static const QString conservative;
    static const QString balanced;
    static const QString locked;
};

} // namespace quillmar::policy
