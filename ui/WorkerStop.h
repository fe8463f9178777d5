// Stops the worker that is running, if any, before a window starts another
// one or the program releases the shared objects.
#pragma once

// When g_Info says a worker is running: stops it and waits on the calling
// (main) thread until it has set bFinish (StopWorkerAndWait). No window
// message is handled meanwhile. When no worker runs, g_bStop is left
// as it is and nothing waits.
void StopRunningWorker();
