// The view probes' one program. The build links each probe's name to it beside it
// (quillmar_tray_probe -> quillmar_view_probes, ...); the name it is started under, the last
// part of argv[0], picks the probe, which then reads its own arguments. Any other name prints
// the usage line with the probes' names and exits 2.

#include "ViewProbes.h"

#include <cstdio>
#include <cstring>

namespace {

struct ViewProbe {
    const char* name;
    int (*run)(int argc, char** argv);
};

constexpr ViewProbe kProbes[] = {
    {"quillmar_audit_window_probe", quillmar::auditviews::tests::auditWindowProbeMain},
    {"quillmar_policies_panel_probe", quillmar::policyviews::tests::policiesPanelProbeMain},
    {"quillmar_terminal_panel_probe", quillmar::terminalviews::tests::terminalPanelProbeMain},
    {"quillmar_terminal_probe", quillmar::terminalviews::tests::terminalProbeMain},
    {"quillmar_terminal_service_panel_probe", quillmar::terminalviews::tests::terminalServicePanelProbeMain},
    {"quillmar_tray_probe", quillmar::app::tests::trayProbeMain},
};

} // namespace

int main(int argc, char** argv)
{
    const char* started = argc > 0 && argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(started, '/'))
        started = slash + 1;
    for (const ViewProbe& probe : kProbes) {
        if (std::strcmp(started, probe.name) == 0)
            return probe.run(argc, argv);
    }
    std::fputs("usage: start this program under a probe's name (a link to it):", stderr);
    for (const ViewProbe& probe : kProbes)
        std::fprintf(stderr, " %s", probe.name);
    std::fputs("\n", stderr);
    return 2;
}
