// Stopping the running worker (see WorkerStop.h).
#include "ui/WorkerStop.h"

#include "data/uGlobal.h"
#include "workers/Worker.h"

void StopRunningWorker() {
    if (g_Info->bFinish) return;
    StopWorkerAndWait(*g_Info);
}
