// How the driver ends the process on a fatal condition.
//
// A fatal condition has logged its error record and stops the run at once:
// ::_exit(1), so page workers that are still running stop where they are,
// nothing is unwound and no buffer is flushed. A harness that runs Main
// inside its own process (the whole-run fuzz target) cannot survive that,
// so it may replace the ending with a hook that throws; RunThreads carries
// the exception to the thread that called Main. The program never sets one.
#pragma once

namespace driver {

/// Called by exitProcess before it ends the process; a hook that returns
/// lets the process end as usual.
using ExitHook = void (*)(int status);

/// Runs the installed hook, if any, then ends the process with status
/// through ::_exit (other threads included, nothing unwound).
[[noreturn]] void exitProcess(int status);

/// Installs hook for every later exitProcess (nullptr removes it). Only for
/// harnesses that call Main in-process; set it before Main runs.
void setExitHook(ExitHook hook);

}  // namespace driver
