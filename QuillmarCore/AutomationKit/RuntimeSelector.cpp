/*
 * Picks the runtime for a run and explains any departure from the preference. select first tests
 * the preferred runtime alone; if it is not usable, overridden walks the automatic order without
 * that choice and attaches a note. The walk is automaticOrder asking chosen about one choice at a
 * time, and the public fallback runs the same walk without a note. Everything is decided from the
 * availability passed in, so nothing is started or reserved here.
 */
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/Catalog/WorkerRecipe.h"

namespace quillmar::automationkit {

namespace {

using RuntimeSelector::Choice;
using RuntimeSelector::Selection;

QStringList cloudCandidates(const RuntimeAvailability& availability)
{
    // Cloud servers come before runtime hosts, so a host is taken by default only when no server
    // is connected. A chosen host is returned as a cloud runtime with its host name as the server
    // id.
    return availability.cloudServerIDs + availability.runtimeHostIDs;
}

bool isNative(const WorkerRecipe& recipe, const RuntimeAvailability& availability)
{
    return availability.nativeRuntimes.contains(recipe.runtime);
}

// Shared by the override note and the list of reasons, so both word it alike.
QString quotedRuntime(const WorkerRecipe& recipe)
{
    return u"native runtime \"" + recipe.runtime + u"\" not launchable";
}

// The choice the automatic order makes at `choice`, when it holds.
std::optional<SelectedRuntime> chosen(Choice choice, const WorkerRecipe& recipe, const RuntimeAvailability& availability)
{
    switch (choice) {
    case Choice::existingWorker:
        // The first worker is taken, so the order of the availability list is the order of
        // preference.
        if (!availability.idleSolutionWorkers.isEmpty())
            return SelectedRuntime::existingWorker(availability.idleSolutionWorkers.front());
        break;
    case Choice::container:
        if (availability.containerAvailable)
            return SelectedRuntime::container();
        break;
    case Choice::mac:
        if (isNative(recipe, availability))
            return SelectedRuntime::mac();
        break;
    case Choice::cloud: {
        const QStringList candidates = cloudCandidates(availability);
        if (!candidates.isEmpty())
            return SelectedRuntime::cloud(candidates.front());
        break;
    }
    case Choice::dockerContainer:
        // Docker is used only when asked for.
        break;
    }
    return std::nullopt;
}

std::optional<SelectedRuntime> automaticOrder(const WorkerRecipe& recipe, const RuntimeAvailability& availability,
                                              std::optional<Choice> skip)
{
    for (Choice choice : {Choice::existingWorker, Choice::container, Choice::mac, Choice::cloud}) {
        // An empty skip equals no choice, so nothing is left out. Skipping dockerContainer changes
        // nothing either, because the walk does not contain it.
        if (skip == choice)
            continue;
        if (auto runtime = chosen(choice, recipe, availability))
            return runtime;
    }
    return std::nullopt;
}

Selection overridden(const QString& overrideText, Choice skip, const WorkerRecipe& recipe,
                     const RuntimeAvailability& availability)
{
    // When a fallback is found, the note says only why the preference failed; the runtime itself
    // shows what was used instead.
    if (auto runtime = automaticOrder(recipe, availability, skip))
        return Selection{std::move(runtime), overrideText};
    // With container preferred and nothing usable, the note reads "runtime overridden: container
    // runtime not available; no runtime available: " followed by the four reasons.
    return Selection{std::nullopt,
                     overrideText + u"; no runtime available: " + RuntimeSelector::unavailableReasons(recipe)};
}

} // namespace

QString SelectedRuntime::label() const
{
    switch (m_kind) {
    case Kind::container:
        return QStringLiteral("container");
    case Kind::dockerContainer:
        return QStringLiteral("docker");
    case Kind::mac:
        return QStringLiteral("mac");
    case Kind::cloud:
        // A present but empty id gives "cloud:", while an absent one gives "cloud".
        return m_serverID ? u"cloud:" + *m_serverID : QStringLiteral("cloud");
    case Kind::existingWorker:
        break;
    }
    return QStringLiteral("worker");
}

QString RuntimeSelector::unavailableReasons(const WorkerRecipe& recipe)
{
    // The availability is not consulted here; only the runtime name varies, so the text fits only
    // when the whole walk has failed.
    return QStringList{QStringLiteral("no idle Solution worker"), QStringLiteral("container unavailable"),
                       quotedRuntime(recipe), QStringLiteral("no connected cloud server or verified machine")}
        .join(u", ");
}

std::optional<SelectedRuntime> RuntimeSelector::fallback(const WorkerRecipe& recipe,
                                                         const RuntimeAvailability& availability, Choice skip)
{
    return automaticOrder(recipe, availability, skip);
}

Selection RuntimeSelector::select(const RuntimePreference& preference, const WorkerRecipe& recipe,
                                  const RuntimeAvailability& availability)
{
    using Kind = RuntimePreference::Kind;
    switch (preference.kind()) {
    case Kind::automatic:
        // Automatic has no preference to override, so any runtime found comes without a note.
        if (auto runtime = automaticOrder(recipe, availability, std::nullopt))
            return Selection{std::move(runtime), std::nullopt};
        return Selection{std::nullopt, u"no runtime available: " + unavailableReasons(recipe)};
    case Kind::mac:
        // If the recipe's runtime is not native here, the walk still tries an idle worker, then
        // the container, then cloud.
        if (isNative(recipe, availability))
            return Selection{SelectedRuntime::mac(), std::nullopt};
        // This product runs on the user's own computer, whatever it is, so the note names no
        // make of machine; the runtime's wire name stays "mac".
        return overridden(u"runtime overridden: " + quotedRuntime(recipe) + u" on this computer", Choice::mac, recipe,
                          availability);
    case Kind::container:
        if (availability.containerAvailable)
            return Selection{SelectedRuntime::container(), std::nullopt};
        return overridden(QStringLiteral("runtime overridden: container runtime not available"), Choice::container,
                          recipe, availability);
    case Kind::dockerContainer:
        // Docker has its own flag, and when it is off the walk may still settle on the container
        // runtime.
        if (availability.dockerAvailable)
            return Selection{SelectedRuntime::dockerContainer(), std::nullopt};
        return overridden(QStringLiteral("runtime overridden: Docker isn't available on this computer"),
                          Choice::dockerContainer, recipe, availability);
    case Kind::existingWorker:
        if (!availability.idleSolutionWorkers.isEmpty())
            return Selection{SelectedRuntime::existingWorker(availability.idleSolutionWorkers.front()), std::nullopt};
        return overridden(QStringLiteral("runtime overridden: no idle Solution worker to reuse"),
                          Choice::existingWorker, recipe, availability);
    // Cloud is handled below the switch because it needs the joined candidate list and has two
    // cases, a named server and none.
    case Kind::cloud:
        break;
    }
    const QStringList candidates = cloudCandidates(availability);
    // A named server must be among the candidates. With "b" asked for and only "a" connected, the
    // run does not move to "a": cloud is skipped and the other choices are tried. Without a name,
    // the first candidate is taken.
    if (const std::optional<QString>& server = preference.serverID()) {
        if (candidates.contains(*server))
            return Selection{SelectedRuntime::cloud(*server), std::nullopt};
    } else if (!candidates.isEmpty()) {
        return Selection{SelectedRuntime::cloud(candidates.front()), std::nullopt};
    }
    return overridden(QStringLiteral("runtime overridden: cloud needs a connected server"), Choice::cloud, recipe,
                      availability);
}

} // namespace quillmar::automationkit
