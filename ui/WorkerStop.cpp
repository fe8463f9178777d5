// Stopping the running worker (see WorkerStop.h).
#include "ui/WorkerStop.h"

#include <chrono>
#include <thread>

#include "data/uGlobal.h"

void StopRunningWorker() {
    if (g_Info->bFinish) return;
    g_bStop = true;
    while (!g_Info->bFinish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
