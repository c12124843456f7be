/*
 * Each entry point has the signature of main, so the table in WindowProbesMain.cpp can hold them
 * all as one kind of function pointer. The chosen one gets argc and argv unchanged, and what it
 * returns becomes the exit code of the process. A new probe needs a declaration here and a row in
 * that table; without the row no name starts it.
 */
#pragma once
// The window probes built into one program: each probe's own `main`, by the name the program
// is started under (see WindowProbesMain.cpp).

namespace quillmar::e2e {

int assistantSettingsWindowProbeMain(int argc, char** argv);
int boxCancelWindowProbeMain(int argc, char** argv);
int calendarWindowProbeMain(int argc, char** argv);
int clearAllDataWindowProbeMain(int argc, char** argv);
int connectorsSettingsWindowProbeMain(int argc, char** argv);
int conversationWindowProbeMain(int argc, char** argv);
int deliverablesWindowProbeMain(int argc, char** argv);
int fleetApprovalProbeMain(int argc, char** argv);
int homePromptProbeMain(int argc, char** argv);
int hostRetryWindowProbeMain(int argc, char** argv);
int mailCaptureSettingsWindowProbeMain(int argc, char** argv);
int moveWindowProbeMain(int argc, char** argv);
int runtimesWindowProbeMain(int argc, char** argv);
int sessionsWindowProbeMain(int argc, char** argv);
int settingsKeysWindowProbeMain(int argc, char** argv);
int skillPacksWindowProbeMain(int argc, char** argv);
int solutionsWindowProbeMain(int argc, char** argv);
int speechSettingsWindowProbeMain(int argc, char** argv);
int startSheetWindowProbeMain(int argc, char** argv);
int supervisorBlobWindowProbeMain(int argc, char** argv);
int tossbinPhoneWindowProbeMain(int argc, char** argv);
// Takes exactly one argument, the folder its pictures are saved in; with another count probeMain
// prints the usage line and returns 2 before it makes a QApplication.
int windowTextsProbeMain(int argc, char** argv);

} // namespace quillmar::e2e
