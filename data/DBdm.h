// The data module: a connection and the two general-purpose queries bound to
// it, published as this thread's shared connection and queries.
//
// Threads and the database: every thread that talks to a database has its
// own physical connection and its own two queries, reached through the
// thread-local g_conDB, g_qryTmp and g_qryTmp2 (data/uGlobal.h). The main
// thread's are those of the one TdmDB that the program creates first. A
// worker takes a DbSnapshot on the main thread when it is started (the
// target of the main thread's connection and its current pair) and, first
// thing on its own thread, builds a WorkerDbModule from it: a data module of
// its own, connected to that target and published for that thread. No lock
// is shared, so the windows never wait on a worker's round trip or on a large
// result being read, and a worker keeps reading the database it started on
// even when the main thread reopens its connection elsewhere (the database
// listing does).
#pragma once

#include <string>

#include "platform/odbc/DbConnection.h"
#include "platform/odbc/DbQuery.h"

class TdmDB {
public:
    db::DbConnection conDB;  // closed and without a target at start
    db::DbQuery qryTmp;
    db::DbQuery qryTmp2;

    // Binds the queries to conDB and publishes the three for the calling thread.
    TdmDB();
    // Withdraws what it published, when the calling thread still shows it.
    ~TdmDB();
    TdmDB(const TdmDB&) = delete;
    TdmDB& operator=(const TdmDB&) = delete;

    // Publishes conDB, qryTmp and qryTmp2 as this thread's g_conDB, g_qryTmp, g_qryTmp2.
    void DataModuleCreate();
};

// Taken on the starting (main) thread by a worker's start method.
struct DbSnapshot {
    db::DbTarget target;
    std::string curServer;
    std::string curDB;
};
DbSnapshot CaptureThreadDb();

// Constructed first thing in a worker's body, on the worker thread: its own
// data module, connected to the snapshot's target (when the target is not
// empty), published as this thread's g_conDB/g_qryTmp/g_qryTmp2 and current
// pair; withdrawn and closed on destruction (the pair is left as it is).
// The canceller, when given, stops its connection from another thread.
class WorkerDbModule {
public:
    explicit WorkerDbModule(const DbSnapshot& snapshot,
                            db::StatementCanceller* canceller = nullptr);
    ~WorkerDbModule();
    WorkerDbModule(const WorkerDbModule&) = delete;
    WorkerDbModule& operator=(const WorkerDbModule&) = delete;
    bool connected() const;

private:
    db::DbConnection* m_previousConnection;
    db::DbQuery* m_previousQuery;
    db::DbQuery* m_previousQuery2;
    TdmDB m_module;
};
