#pragma once
// The model the user pinned for vision capabilities, kept in the user-defaults store as
// the JSON of one RoutePick under "companion.visionPin" (absent when nothing is pinned).
// The settings card offers the candidates and shows the label; the phone may send a pin.
//
// Functions other than load and save are pure. The store is shared between threads;
// the last save wins.

#include "models/Catalog/ModelRoute.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar {

class UserDefaults;

class VisionModelPin {
public:
    VisionModelPin() = delete;

    static constexpr QStringView kDefaultsKey = u"companion.visionPin";

    // Provider id and label, in the order the settings card offers them.
    [[nodiscard]] static const QList<std::pair<QString, QString>>& providers();

    // The stored pin; none when nothing is stored or the stored value does not decode (it is
    // then left in place).
    [[nodiscard]] static std::optional<RoutePick> load(const UserDefaults& defaults);
    // Stores the pin, replacing any earlier one; no pin, or one that cannot be encoded,
    // removes the key.
    static void save(const std::optional<RoutePick>& pin, UserDefaults& defaults);

    // The picks of every "vision." route in route order, each route's in policy order,
    // without repeating a provider and model already offered.
    [[nodiscard]] static QList<RoutePick> candidates(const QList<ModelRoute>& routes);
    // "<provider display name> · <model>"; an unknown provider id is shown as it is.
    [[nodiscard]] static QString label(const RoutePick& pick);
};

} // namespace quillmar
