#pragma once
// The view probes built into one program: each probe's own `main`, by the name the program is
// started under (see ViewProbesMain.cpp).

namespace quillmar::app::tests {
int trayProbeMain(int argc, char** argv);
} // namespace quillmar::app::tests

namespace quillmar::auditviews::tests {
int auditWindowProbeMain(int argc, char** argv);
} // namespace quillmar::auditviews::tests

namespace quillmar::policyviews::tests {
int policiesPanelProbeMain(int argc, char** argv);
} // namespace quillmar::policyviews::tests

namespace quillmar::terminalviews::tests {
int terminalProbeMain(int argc, char** argv);
int terminalPanelProbeMain(int argc, char** argv);
int terminalServicePanelProbeMain(int argc, char** argv);
} // namespace quillmar::terminalviews::tests
