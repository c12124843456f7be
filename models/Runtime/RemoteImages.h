#pragma once
// What a runtime host is asked about a worker image it builds for itself: the build request
// (image, Dockerfile, the folders shipped, when the host's image counts as current), where the
// host stands with it, the phases its build work reports, and the plan of what it builds.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>
#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar {

// When a host's image counts as current.
struct RemoteImageFreshness {
    enum class Kind { contentVersion, presence };

    Kind kind = Kind::presence;
    // Only for `contentVersion`: the build context's version. An absent or empty version never
    // matches a host's stamp, so such an image is always stale.
    std::optional<QString> version;

    [[nodiscard]] static RemoteImageFreshness contentVersion(std::optional<QString> version)
    {
        return {Kind::contentVersion, std::move(version)};
    }
    [[nodiscard]] static RemoteImageFreshness presence() { return {Kind::presence, std::nullopt}; }
    // The version when the kind is `contentVersion` and it is not empty, else none.
    [[nodiscard]] std::optional<QString> wantedVersion() const;

    QUILLMAR_RECORD_FIELDS(RemoteImageFreshness, kind, version)
};

struct RemoteImageBuildRequest {
    // The image reference: the tag of the build, the name probed and verified.
    QString image;
    // The Dockerfile's path relative to the build context's root.
    QString dockerfile;
    // The paths relative to the root that go into the shipped archive, in order.
    QStringList include;
    RemoteImageFreshness freshness;

    QUILLMAR_RECORD_FIELDS(RemoteImageBuildRequest, image, dockerfile, include, freshness)
};

// The images a host builds for one worker image: the requests in build order, an image of
// the worker image family this app cannot build, or an image outside the family (nothing to
// build).
struct RemoteImageBuildPlan {
    enum class Kind { requests, unbuildable, external };

    Kind kind = Kind::external;
    // Only for `requests`.
    QList<RemoteImageBuildRequest> requests;
    // Only for `unbuildable`.
    QString image;

    [[nodiscard]] static RemoteImageBuildPlan build(QList<RemoteImageBuildRequest> requests)
    {
        return {Kind::requests, std::move(requests), QString()};
    }
    [[nodiscard]] static RemoteImageBuildPlan unbuildableImage(QString image)
    {
        return {Kind::unbuildable, {}, std::move(image)};
    }
    [[nodiscard]] static RemoteImageBuildPlan externalImage() { return {Kind::external, {}, QString()}; }

    friend bool operator==(const RemoteImageBuildPlan&, const RemoteImageBuildPlan&) = default;
};

// Raw values are the case names; `enumFromRawValue` takes exactly these four words.
QUILLMAR_ENUM(RemoteImageReadiness, current, missing, stale, unknown)

// Where a remote host stands with a worker image while it is checked, shipped or built.
struct RemoteImagePhase {
    enum class Kind { building, probing, shipping };

    Kind kind = Kind::probing;
    // Only for `building`: the host had an older build of the image.
    bool isRebuild = false;

    [[nodiscard]] static RemoteImagePhase building(bool isRebuild) { return {Kind::building, isRebuild}; }
    [[nodiscard]] static RemoteImagePhase probing() { return {Kind::probing, false}; }
    [[nodiscard]] static RemoteImagePhase shipping() { return {Kind::shipping, false}; }

    friend bool operator==(const RemoteImagePhase&, const RemoteImagePhase&) = default;
};

} // namespace quillmar
