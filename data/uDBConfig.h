// The configured database servers: each entry's connection values and the
// names of its databases, the list kept in "DBConfig.xls" in the current
// directory, and the shared connection opened through that list.
//
// Main thread only; the list takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One configured SQL Server instance.
class TServer {
public:
    std::string sServer;  // host; the key of the list, compared exactly
    std::string sPort;
    std::string sUser;
    std::string sPWD;               // stored in the file as plain text
    std::vector<std::string> slDB;  // database names, as the server sorts them
    bool bNew = false;              // added in this run rather than read from the file

    // Opens the shared connection on this server's "master" and fills slDB
    // with every database name of its catalogue. Returns whether the
    // connection opened; slDB ends empty when it did not.
    bool LoadDBList();
};

// The ordered list of configured servers; it owns its entries. Hosts need
// not be unique: lookups take the first entry that carries a host.
class TServerList {
public:
    std::int32_t iConfigCount = 0;  // entries read by the last load
    bool bModified = false;         // set by AddConfig and by a DelConfig that removed one

    // Constructs an empty list; reads nothing.
    TServerList() = default;
    TServerList(const TServerList&) = delete;
    TServerList& operator=(const TServerList&) = delete;

    // Appends the file's entries after those already held. False when there
    // is no file, or when it cannot be read as a workbook: then the list and
    // iConfigCount stay exactly as they were.
    bool LoadServerFromConfig();
    // Replaces the list with the file's entries; on any failure the list and
    // iConfigCount stay exactly as they were.
    bool ReloadServerFromConfig();
    // Whether the last load met a file that it could not read. Such a file
    // may hold the operator's entries, so no save replaces it until a load
    // reads it, or finds it gone.
    bool ConfigUnreadable() const { return m_bConfigUnreadable; }
    // Rewrites the file whole from the list: the list alone, in a new
    // workbook. False on any failure, and the previous file is then left as
    // it was; always false while the file is unreadable, and false when the
    // file is no longer the one this list last read or wrote.
    bool SaveServerToConfig();
    // Whether the last save was refused because another program changed,
    // replaced, created or removed the file since this list last read or
    // wrote it. Saving then would drop what that program wrote; a load takes
    // the file as it now is.
    bool ConfigChangedElsewhere() const { return m_bConfigChangedElsewhere; }
    // Whether the last save was refused because another copy of the program
    // kept the file locked for seconds while it saved; trying again later
    // may succeed.
    bool ConfigBusy() const { return m_bConfigBusy; }
    // Whether the last save was refused because the file could not be locked
    // where the file system has locks: saving unlocked could lose what another
    // copy saves meanwhile. Where it has none at all, saves go on unlocked.
    bool ConfigUnlockable() const { return m_bConfigUnlockable; }

    // The list changes only together with its file: each of these saves,
    // and when the save fails (also while the file is unreadable, when it
    // was changed elsewhere, or when it cannot be locked) returns false with
    // the list as it was.
    //
    // Appends a new entry (values as given, bNew set).
    bool AddConfig(std::string sServer, std::string sPort, std::string sUser, std::string sPWD);
    // Removes the first entry with this host, if any; saves either way.
    bool DelConfig(const std::string& sServer);
    // Removes the entry at this position, if there is one; saves either way.
    // For callers that know which entry they mean, as hosts need not be unique.
    bool DelConfigAt(int index);

    // The first entry with this host, owned by the list; nullptr when none.
    TServer* FindServer(const std::string& sName) const;
    // Copies the first matching entry's port, login and password; leaves the
    // three untouched when no entry carries the host.
    void GetUserPWDByServer(const std::string& sServer, std::string& sPort, std::string& sUser,
                            std::string& sPWD) const;

    // Lists the databases of every entry with this host. False when no entry
    // carries it, or when the connection of every such entry failed.
    bool LoadDBFromServer(const std::string& sServer);

    // Connects the shared connection to sServer/sDB, reusing it when that is
    // the current pair and it is open. With either name empty, reopens the
    // last target only when the connection is closed. Returns whether the
    // shared connection is open.
    bool ConnectToDB(const std::string& sServer, const std::string& sDB);
    // Connects the shared connection to database sDB of the entry at this
    // position, with that entry's port, login and password; the connection is
    // reused only when it is open on exactly that target.
    bool ConnectToDB(int index, const std::string& sDB);

    // Frees every entry. iConfigCount and bModified keep their values.
    void Clear();

    int Count() const { return static_cast<int>(m_items.size()); }
    TServer* Items(int index) const { return m_items.at(static_cast<std::size_t>(index)).get(); }

private:
    using Entries = std::vector<std::unique_ptr<TServer>>;
    // All of the file's entries, or nothing; notes whether a file was there
    // that could not be read.
    std::optional<Entries> ReadConfig();

    Entries m_items;
    bool m_bConfigUnreadable = false;
    bool m_bConfigChangedElsewhere = false;
    bool m_bConfigBusy = false;
    bool m_bConfigUnlockable = false;
    // The file's bytes as this list last read or wrote them; none when there
    // was no file. A list that has not looked yet counts as having found
    // none, so it never writes over a file that it has not read.
    std::optional<std::vector<std::uint8_t>> m_configSeen;
};
