#pragma once
// The three ready-made policy texts; a missing policy file is seeded with `conservative`.
// Constant views of static texts, usable during static initialisation.

#include <QStringView>

namespace quillmar::policy {

struct PolicyTemplates {
    static const QStringView conservative;
    static const QStringView balanced;
    static const QStringView locked;
};

} // namespace quillmar::policy
