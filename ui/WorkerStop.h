// Stops the worker that is running, if any, before a window starts another
// one or the program releases the shared objects.
#pragma once

// When g_Info says a worker is running: sets g_bStop and sleeps 1 ms at a
// time on the calling (main) thread until the worker has set bFinish. No
// window message is handled meanwhile. When no worker runs, g_bStop is left
// as it is and nothing waits.
void StopRunningWorker();
