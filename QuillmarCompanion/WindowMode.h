#pragma once
// The window mode lives in a module of its own (libquillmar-window.so) that only the window mode
// loads: its views and the Widgets, Svg and X11 libraries behind them stay out of a headless
// process. The module takes the code of the program's libraries from the program itself, which
// exports what the module uses; it holds only the views and the design system.

namespace quillmar::companion {

// The module's file and its one entry, `int quillmarRunWindow(int argc, char** argv, int
// stopSignals)`: runs the companion with its tray item and windows until it stops and gives the
// exit code; `stopSignals` is the read end of the stop signals' pipe.
inline constexpr const char* kWindowModuleFile = "libquillmar-window.so";
inline constexpr const char* kWindowModuleEntry = "quillmarRunWindow";
using RunWindow = int (*)(int argc, char** argv, int stopSignals);

} // namespace quillmar::companion
