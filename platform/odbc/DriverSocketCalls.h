// What the ODBC driver's own socket calls tell the connection being opened.
//
// The driver does not hand out its socket. So this program defines connect()
// and getaddrinfo() itself; the executable exports them, so the driver's
// calls reach them before the C library's. Each passes the call on to the C
// library, and a call made on a thread that is opening a connection is also
// told to that open's observer. An open therefore learns exactly the sockets
// that its own thread connects, never another thread's, and a name lookup's
// own sockets are never among them: the lookup runs on a thread of its own.
// That thread is also what lets a stop end an open whose lookup hangs: the
// open stops waiting for the answer, and the answer is dropped when it comes.
// A connect after a stop, or during it, is not made: the socket becomes one
// whose far end is gone, which the driver takes as connected and then fails
// at its first send, at once. A failed connect would not end the open:
// FreeTDS tries each address again every second, until its login time-out.
#pragma once

namespace db {

class OpenObserver {
public:
    virtual ~OpenObserver() = default;
    // A stream socket of the observed thread is about to be connected to an
    // internet address; the descriptor is valid for the length of the call.
    virtual void socketConnecting(int fd) noexcept = 0;
    // Whether the open was given up (a stop): it no longer wants its name
    // lookup's answer, nor a connection.
    virtual bool abandoned() const noexcept = 0;
    // The name lookup answered with a failure: getaddrinfo()'s code, and
    // errno for EAI_SYSTEM.
    virtual void lookupFailed(int code, int error) noexcept = 0;
};

// While alive, this thread's connect() and getaddrinfo() calls are told to
// the observer. Not nested across threads; one per open.
class ObservedSocketCalls {
public:
    explicit ObservedSocketCalls(OpenObserver& observer) noexcept;
    ~ObservedSocketCalls();
    ObservedSocketCalls(const ObservedSocketCalls&) = delete;
    ObservedSocketCalls& operator=(const ObservedSocketCalls&) = delete;

private:
    OpenObserver* m_previous;
};

// Whether the process's connect() is this program's, so that opens can be
// observed at all: false when the executable was linked without exporting it.
bool socketCallsObservable();

}  // namespace db
