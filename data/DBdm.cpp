// The data module and the per-thread database context of workers.
#include "data/DBdm.h"

#include "data/uDB.h"
#include "data/uGlobal.h"

// Binds both queries to conDB before publishing them, so g_qryTmp and g_qryTmp2 can run statements
// as soon as the thread can reach them. Publishing overwrites whatever the calling thread showed
// before, so the latest module built on a thread is the one in use.
TdmDB::TdmDB() {
    qryTmp.setConnection(&conDB);
    qryTmp2.setConnection(&conDB);
    DataModuleCreate();
}

// Clears a global only while it still points into this module. A module published later on the
// same thread, or pointers restored by WorkerDbModule, are left alone.
TdmDB::~TdmDB() {
    if (g_conDB == &conDB) g_conDB = nullptr;
    if (g_qryTmp == &qryTmp) g_qryTmp = nullptr;
    if (g_qryTmp2 == &qryTmp2) g_qryTmp2 = nullptr;
}

void TdmDB::DataModuleCreate() {
    g_conDB = &conDB;
    g_qryTmp = &qryTmp;
    g_qryTmp2 = &qryTmp2;
}

DbSnapshot CaptureThreadDb() {
    DbSnapshot snapshot;
    if (g_conDB) snapshot.target = g_conDB->target();
    snapshot.curServer = g_sCurServer;
    snapshot.curDB = g_sCurDB;
    return snapshot;
}

// The three previous pointers are captured in the initializer list. Because they are declared
// before m_module, this happens before m_module's constructor publishes the worker's own module.
WorkerDbModule::WorkerDbModule(const DbSnapshot& snapshot, db::StatementCanceller* canceller)
    : m_previousConnection(g_conDB), m_previousQuery(g_qryTmp), m_previousQuery2(g_qryTmp2) {
    // m_module's constructor has published it for this thread.
    m_module.conDB.setCanceller(canceller);
    // With an empty target the worker's connection stays closed. OpenDB works on g_conDB, which is
    // m_module.conDB at this point.
    if (!snapshot.target.empty()) {
        const db::DbTarget& t = snapshot.target;
        OpenDB(t.server, t.port, t.database, t.user, t.password);
    }
    g_sCurServer = snapshot.curServer;
    g_sCurDB = snapshot.curDB;
}

// The body restores the previous pointers first. When m_module's destructor runs afterwards, it
// finds the globals no longer pointing to it and leaves the restored ones untouched.
WorkerDbModule::~WorkerDbModule() {
    m_module.qryTmp.close();
    m_module.qryTmp2.close();
    m_module.conDB.close();
    g_conDB = m_previousConnection;
    g_qryTmp = m_previousQuery;
    g_qryTmp2 = m_previousQuery2;
}

bool WorkerDbModule::connected() const { return m_module.conDB.connected(); }
