// The window probes' one program. The build links each probe's name to it beside it
// (quillmar_start_sheet_probe -> quillmar_window_probes, ...); the name it is started under,
// the last part of argv[0], picks the probe, which then reads its own arguments. Any other
// name prints the usage line with the probes' names and exits 2.

#include "WindowProbes.h"

#include <cstdio>
#include <cstring>

namespace {

// One row of the table: `name` is compared whole with the last part of argv[0], and `run` then
// stands in for main.
struct WindowProbe {
    const char* name;
    int (*run)(int argc, char** argv);
};

// The names must match the links the build makes, letter for letter. The first match wins, so a
// second row with the same name would never run; otherwise the order only shows in the usage line.
constexpr WindowProbe kProbes[] = {
    {"quillmar_assistant_settings_probe", quillmar::e2e::assistantSettingsWindowProbeMain},
    {"quillmar_box_cancel_probe", quillmar::e2e::boxCancelWindowProbeMain},
    {"quillmar_calendar_window_probe", quillmar::e2e::calendarWindowProbeMain},
    {"quillmar_clear_all_data_probe", quillmar::e2e::clearAllDataWindowProbeMain},
    {"quillmar_connectors_settings_probe", quillmar::e2e::connectorsSettingsWindowProbeMain},
    {"quillmar_conversation_window_probe", quillmar::e2e::conversationWindowProbeMain},
    {"quillmar_deliverables_window_probe", quillmar::e2e::deliverablesWindowProbeMain},
    {"quillmar_fleet_approval_probe", quillmar::e2e::fleetApprovalProbeMain},
    {"quillmar_home_prompt_probe", quillmar::e2e::homePromptProbeMain},
    {"quillmar_host_retry_window_probe", quillmar::e2e::hostRetryWindowProbeMain},
    {"quillmar_mail_capture_settings_probe", quillmar::e2e::mailCaptureSettingsWindowProbeMain},
    {"quillmar_move_window_probe", quillmar::e2e::moveWindowProbeMain},
    {"quillmar_runtimes_window_probe", quillmar::e2e::runtimesWindowProbeMain},
    {"quillmar_sessions_window_probe", quillmar::e2e::sessionsWindowProbeMain},
    {"quillmar_settings_keys_probe", quillmar::e2e::settingsKeysWindowProbeMain},
    {"quillmar_skill_packs_probe", quillmar::e2e::skillPacksWindowProbeMain},
    {"quillmar_solutions_window_probe", quillmar::e2e::solutionsWindowProbeMain},
    {"quillmar_speech_settings_probe", quillmar::e2e::speechSettingsWindowProbeMain},
    {"quillmar_start_sheet_probe", quillmar::e2e::startSheetWindowProbeMain},
    {"quillmar_supervisor_blob_probe", quillmar::e2e::supervisorBlobWindowProbeMain},
    {"quillmar_tossbin_phone_probe", quillmar::e2e::tossbinPhoneWindowProbeMain},
    {"quillmar_window_texts_probe", quillmar::e2e::windowTextsProbeMain},
};

} // namespace

int main(int argc, char** argv)
{
    // A caller may pass no argv[0] at all; the empty string then matches no row and ends at the
    // usage line.
    const char* started = argc > 0 && argv[0] ? argv[0] : "";
    // "/tmp/bin/quillmar_start_sheet_probe" becomes "quillmar_start_sheet_probe"; a name without a
    // slash, as when found through PATH, stays as it is.
    if (const char* slash = std::strrchr(started, '/'))
        started = slash + 1;
    for (const WindowProbe& probe : kProbes) {
        // Started under its own name, quillmar_window_probes, the program matches nothing here.
        // argv[0] is passed on too, since probeMain expects it and reads the probe's arguments
        // from index 1.
        if (std::strcmp(started, probe.name) == 0)
            return probe.run(argc, argv);
    }
    std::fputs("usage: start this program under a probe's name (a link to it):", stderr);
    // Printed from the same table, so a new row shows up here by itself.
    for (const WindowProbe& probe : kProbes)
        std::fprintf(stderr, " %s", probe.name);
    std::fputs("\n", stderr);
    // The same code probeMain gives for a wrong argument count, apart from the 1 of a check that
    // did not hold.
    return 2;
}
