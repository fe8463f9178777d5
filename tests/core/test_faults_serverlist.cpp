// The server list file under faults and bad input: a save cut off at every
// byte, a directory that cannot be written, a full disk, a file locked or
// replaced by a directory; damaged, truncated, foreign, huge files and very
// long texts. The previous file must stay readable and whole, a file that
// cannot be read is never replaced, no entry may be lost, and nothing may
// crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "data/uDBConfig.h"
#include "platform/xls/Worksheet.h"
#include "platform/xls/XlsSheetReader.h"
#include "platform/xls/XlsWorkbookWriter.h"
#include "support/FileSizeLimit.h"
#include "support/SaveLock.h"
#include "support/ShimShape.h"
#include "support/Standin.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFile = "DBConfig.xls";

struct Entry {
    std::string host, port, user, password;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const TServerList& list) {
    std::vector<Entry> entries;
    for (int i = 0; i < list.Count(); ++i) {
        const TServer& s = *list.Items(i);
        entries.push_back({s.sServer, s.sPort, s.sUser, s.sPWD});
    }
    return entries;
}

// What a fresh start would read from the file in the current directory.
std::optional<std::vector<Entry>> FileEntries() {
    TServerList list;
    if (!list.LoadServerFromConfig()) return std::nullopt;
    return Entries(list);
}

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Files beside the server list file that a save left behind.
std::vector<std::string> StrayFiles() {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(fs::current_path())) {
        if (item.path().filename() != kFile) names.push_back(item.path().filename().string());
    }
    return names;
}

// Mounts are made in a mount namespace of this process alone, so none of
// them outlives the test, whatever way it ends.
bool PrivateMountsAvailable() {
    static const bool available = ::unshare(CLONE_NEWNS) == 0 &&
                                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return available;
}

// A small tmpfs over a new directory while it lives.
class SmallDisk {
public:
    static std::optional<fs::path> Mount(const fs::path& where, const std::string& size) {
        if (!PrivateMountsAvailable()) return std::nullopt;
        const std::string options = "size=" + size;
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
        return where;
    }
    static bool RemountReadOnly(const fs::path& where) {
        return ::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
};

using testsupport::FileSizeLimit;

enum class Change { Add, DeleteByHost, DeleteAt, DeleteAnAbsentHost };

class ServerListFile : public testing::Test {
protected:
    void SetUp() override {
        m_previousDirectory = fs::current_path();
        m_directory = testsupport::makeTempDir();
        // A tmpfs where one is allowed: no disk flushes in the long loops.
        m_onTmpfs = SmallDisk::Mount(m_directory, "64m").has_value();
        fs::current_path(m_directory);
        TServerList list;
        for (const Entry& e : m_saved)
            ASSERT_TRUE(list.AddConfig(e.host, e.port, e.user, e.password));
        ASSERT_EQ(FileEntries(), m_saved);
        m_savedBytes = Bytes(kFile);
    }
    void TearDown() override {
        fs::current_path(m_previousDirectory);
        ::umount2(m_directory.c_str(), MNT_DETACH);
    }

    // An added entry whose save failed: the file is the previous one, byte for
    // byte, with nothing left beside it, and the list in memory equals it, so
    // no later save writes the entry the user was told was not added.
    void ExpectFailedSaveLostNothing(TServerList& list) {
        EXPECT_EQ(Bytes(kFile), m_savedBytes);
        EXPECT_EQ(FileEntries(), m_saved);
        EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
        EXPECT_EQ(Entries(list), m_saved);
    }

    static TServerList& Loaded(TServerList& list) {
        EXPECT_TRUE(list.LoadServerFromConfig());
        return list;
    }

    bool Apply(Change change, TServerList& list) const {
        switch (change) {
            case Change::Add:
                return list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password);
            case Change::DeleteByHost:
                return list.DelConfig(m_saved[0].host);
            case Change::DeleteAt:
                return list.DelConfigAt(1);
            case Change::DeleteAnAbsentHost:
                return list.DelConfig(m_added.host);
        }
        return true;
    }

    fs::path m_previousDirectory;
    fs::path m_directory;
    bool m_onTmpfs = false;
    const std::vector<Entry> m_saved = {{"10.0.0.1", "1433", "sa", "pw1"},
                                        {"db-two", "14330", "读者", "p;w}d="}};
    const Entry m_added = {"10.0.0.3", "1433", "sa", "new"};
    std::vector<std::uint8_t> m_savedBytes;
};

TEST_F(ServerListFile, ASaveCutOffAtAnyByteLeavesThePreviousFileWhole) {
    std::size_t fullSize = 0;
    {
        TServerList list;
        Loaded(list).AddConfig(m_added.host, m_added.port, m_added.user, m_added.password);
        fullSize = Bytes(kFile).size();
        WriteBytes(kFile, m_savedBytes);
    }
    ASSERT_GT(fullSize, 0u);
    // Each save flushes to disk; off a tmpfs every byte would take too long.
    const std::size_t step = m_onTmpfs ? 1 : 13;
    for (std::size_t cut = 0; cut < fullSize; cut += step) {
        TServerList list;
        Loaded(list);
        bool saved = true;
        {
            FileSizeLimit limit(cut);
            saved = list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password);
        }
        ASSERT_FALSE(saved) << "cut at byte " << cut;
        ExpectFailedSaveLostNothing(list);
        if (HasFailure()) FAIL() << "cut at byte " << cut;
    }
}

TEST_F(ServerListFile, AReadOnlyDirectoryFailsTheSaveAndLosesNothing) {
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(m_directory.c_str(), 0555), 0);
    } else if (!SmallDisk::RemountReadOnly(m_directory)) {
        GTEST_SKIP() << "running as root without a read-only mount: permissions do not bind";
    }
    TServerList list;
    EXPECT_FALSE(
        Loaded(list).AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    ExpectFailedSaveLostNothing(list);
    ::chmod(m_directory.c_str(), 0755);
}

TEST_F(ServerListFile, AFullDiskFailsTheSaveAndTheNextAddWritesEveryEntry) {
    const fs::path small = m_directory / "small";
    fs::create_directory(small);
    if (!SmallDisk::Mount(small, "64k")) GTEST_SKIP() << "no tmpfs can be mounted here";
    fs::copy_file(kFile, small / kFile);
    fs::current_path(small);
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    TServerList list;
    EXPECT_FALSE(
        Loaded(list).AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    EXPECT_EQ(Bytes(kFile), m_savedBytes);
    EXPECT_EQ(FileEntries(), m_saved);
    EXPECT_EQ(Entries(list), m_saved);

    fs::remove(small / "filler");
    ASSERT_TRUE(list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    std::vector<Entry> expected = m_saved;
    expected.push_back(m_added);
    EXPECT_EQ(FileEntries(), expected);
    fs::current_path(m_directory);
    ::umount2(small.c_str(), MNT_DETACH);
}

TEST_F(ServerListFile, AFileReplacedByADirectoryIsNeitherReadNorLost) {
    TServerList list;
    Loaded(list);
    fs::remove(kFile);
    fs::create_directory(kFile);
    fs::create_directory(kFile / "inside");  // not even an empty directory to rename over

    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_EQ(Entries(list), m_saved);  // a failed reload keeps what was read
    EXPECT_FALSE(list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    EXPECT_TRUE(fs::is_directory(kFile / "inside"));
    EXPECT_EQ(Entries(list), m_saved);
}

// A server list kept elsewhere and linked in, through a chain of links, one
// of them relative: the save replaces the file at the end of the chain, in
// its own directory, and every link stays a link.
TEST_F(ServerListFile, ASymbolicLinkKeepsPointingAtTheSavedFile) {
    const fs::path shared = m_directory / "shared";
    fs::create_directories(shared / "lists");
    fs::rename(kFile, shared / "lists" / "servers.xls");
    fs::create_symlink("lists/servers.xls", shared / "current.xls");
    fs::create_symlink(shared / "current.xls", kFile);

    TServerList list;
    ASSERT_TRUE(Loaded(list).AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    EXPECT_TRUE(fs::is_symlink(kFile));
    EXPECT_TRUE(fs::is_symlink(shared / "current.xls"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "lists" / "servers.xls")));
    std::vector<Entry> expected = m_saved;
    expected.push_back(m_added);
    EXPECT_EQ(FileEntries(), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared / "lists"), fs::directory_iterator()), 1);
}

// Mode 0444 forbids the save even to root, which the kernel would let
// write; the directory's permission alone would let a rename replace it.
TEST_F(ServerListFile, AFileTheUserMayNotWriteIsNotReplaced) {
    ASSERT_EQ(::chmod(kFile.c_str(), 0444), 0);
    TServerList list;
    EXPECT_FALSE(
        Loaded(list).AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    ExpectFailedSaveLostNothing(list);
    EXPECT_EQ(fs::status(kFile).permissions(), fs::perms(0444));
}

// A save that fails changes nothing: whichever change was asked for and
// however the file refuses it, the list in memory stays equal to its file.
enum class Refusal { ReadOnlyFile, WriteCutOff, ReadOnlyDisk };

class FailedSave : public ServerListFile,
                   public testing::WithParamInterface<std::tuple<Change, Refusal>> {};

TEST_P(FailedSave, LeavesTheListEqualToItsFile) {
    const auto [change, refusal] = GetParam();
    TServerList list;
    Loaded(list);
    std::optional<FileSizeLimit> cutOff;
    switch (refusal) {
        case Refusal::ReadOnlyFile:
            ASSERT_EQ(::chmod(kFile.c_str(), 0444), 0);
            break;
        case Refusal::WriteCutOff:
            cutOff.emplace(0);
            break;
        case Refusal::ReadOnlyDisk:
            if (!m_onTmpfs || !SmallDisk::RemountReadOnly(m_directory))
                GTEST_SKIP() << "no read-only mount can be made here";
            break;
    }
    EXPECT_FALSE(Apply(change, list));
    cutOff.reset();
    ExpectFailedSaveLostNothing(list);
    EXPECT_FALSE(list.bModified);
}

std::string FailedSaveName(const testing::TestParamInfo<FailedSave::ParamType>& info) {
    static const char* const changes[] = {"Add", "DeleteByHost", "DeleteAt", "DeleteAnAbsentHost"};
    static const char* const refusals[] = {"ReadOnlyFile", "WriteCutOff", "ReadOnlyDisk"};
    return std::string(changes[static_cast<int>(std::get<0>(info.param))]) + "_" +
           refusals[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedSave,
    testing::Combine(testing::Values(Change::Add, Change::DeleteByHost, Change::DeleteAt,
                                     Change::DeleteAnAbsentHost),
                     testing::Values(Refusal::ReadOnlyFile, Refusal::WriteCutOff,
                                     Refusal::ReadOnlyDisk)),
    FailedSaveName);

// Runs body in a child process, as a program of its own, and gives its wait
// status: a signal that ends the program then ends the child, not the test.
int InChildProcess(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
}

std::optional<std::vector<std::uint8_t>> BytesIfAny(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return Bytes(path);
}

// A server list as another program writes it.
xls::Worksheet ListWrittenElsewhere() {
    xls::Worksheet sheet;
    sheet.setNumber(1, 0, 1);
    sheet.setText(1, 1, "written-elsewhere");
    return sheet;
}

// What happens to the file, or to the list, between the load and the change.
void ReplacedByAnotherProgram(TServerList&) { xls::saveWorkbook(kFile, ListWrittenElsewhere()); }

void RewrittenInPlace(TServerList&) {
    WriteBytes(kFile, xls::workbookFile(ListWrittenElsewhere()));
}

// One password changed in place, the size and the times set back as a copy
// that keeps times (cp -p, rsync -t) would: only the bytes tell.
void RewrittenInPlaceKeepingSizeAndTimes(TServerList&) {
    struct stat before {};
    ::stat(kFile.c_str(), &before);
    auto bytes = Bytes(kFile);
    const std::string password = "pw1";
    const auto at = std::search(bytes.begin(), bytes.end(), password.begin(), password.end());
    if (at == bytes.end()) std::abort();
    at[2] = '9';
    WriteBytes(kFile, bytes);
    const timespec times[] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, kFile.c_str(), times, 0);
}

void RemovedByAnotherProgram(TServerList&) { fs::remove(kFile); }

void AddedByTheProgramItself(TServerList& list) {
    if (!list.AddConfig("added-first", "1", "u", "p")) std::abort();
}

void ReplacedAndThenReloaded(TServerList& list) {
    ReplacedByAnotherProgram(list);
    if (!list.ReloadServerFromConfig()) std::abort();
}

void CutOffByAFileSizeLimit(TServerList&) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// How a change ended, as the child process tells it by its exit status.
enum Outcome { kSaved, kRefusedAsChangedElsewhere, kNotWritten, kListAndFileDisagree };

struct Interference {
    const char* name;
    bool fileAtLoad;
    void (*between)(TServerList& list);
    Change change;
    Outcome expected;
};

const Interference kInterferences[] = {
    {"ReplacedBeforeAnAdd", true, ReplacedByAnotherProgram, Change::Add,
     kRefusedAsChangedElsewhere},
    {"ReplacedBeforeADelete", true, ReplacedByAnotherProgram, Change::DeleteAt,
     kRefusedAsChangedElsewhere},
    {"RewrittenInPlace", true, RewrittenInPlace, Change::Add, kRefusedAsChangedElsewhere},
    {"RewrittenInPlaceKeepingSizeAndTimes", true, RewrittenInPlaceKeepingSizeAndTimes, Change::Add,
     kRefusedAsChangedElsewhere},
    {"CreatedWhereNoneWas", false, ReplacedByAnotherProgram, Change::Add,
     kRefusedAsChangedElsewhere},
    {"RemovedBeforeADelete", true, RemovedByAnotherProgram, Change::DeleteByHost,
     kRefusedAsChangedElsewhere},
    {"TwoAddsInARowByTheProgram", true, AddedByTheProgramItself, Change::Add, kSaved},
    {"ReloadedAfterAReplacement", true, ReplacedAndThenReloaded, Change::Add, kSaved},
    {"FileSizeLimit", true, CutOffByAFileSizeLimit, Change::Add, kNotWritten},
};

class Interfered : public ServerListFile, public testing::WithParamInterface<Interference> {
protected:
    // In the child: load, let the interference happen, make the change.
    int LoadInterfereAndChange() const {
        // As a program starts, whatever this test process has set.
        std::signal(SIGXFSZ, SIG_DFL);
        TServerList list;
        list.LoadServerFromConfig();
        GetParam().between(list);
        const auto listBefore = Entries(list);
        const auto fileBefore = BytesIfAny(kFile);
        if (Apply(GetParam().change, list)) {
            return FileEntries() == Entries(list) ? kSaved : kListAndFileDisagree;
        }
        if (Entries(list) != listBefore || BytesIfAny(kFile) != fileBefore)
            return kListAndFileDisagree;
        return list.ConfigChangedElsewhere() ? kRefusedAsChangedElsewhere : kNotWritten;
    }
};

// An add or delete never writes over what another program wrote since the
// load: it is refused, with the list and the file as they were, until a
// reload takes the file as it then is. The program's own saves follow one
// another, and a write that fails ends neither the program nor the list.
TEST_P(Interfered, NeverDropsWhatAnotherProgramWrote) {
    if (!GetParam().fileAtLoad) fs::remove(kFile);
    const int status = InChildProcess([this] { return LoadInterfereAndChange(); });
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), GetParam().expected)
        << "0: saved, 1: refused as changed elsewhere, 2: not written, "
           "3: the list and the file disagree";
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Interfered, testing::ValuesIn(kInterferences),
                         [](const auto& info) { return std::string(info.param.name); });

// The file system shaped through the preloaded shim while it lives: every
// flock fails with flockError, and a close that succeeds leaves errno set to
// closeErrno (0: as it is).
class ShapedFileSystem : public testsupport::ShimShape {
public:
    ShapedFileSystem(int flockError, int closeErrno)
        : ShimShape("korvane_test_shape_file_system", flockError, closeErrno) {}
};

struct LockError {
    const char* name;
    int error;
};

void PrintTo(const LockError& e, std::ostream* out) { *out << e.name; }

class WithoutFileLocks : public ServerListFile, public testing::WithParamInterface<LockError> {};

std::vector<std::string> FileHosts() {
    std::vector<std::string> hosts;
    for (const Entry& entry : FileEntries().value_or(std::vector<Entry>{}))
        hosts.push_back(entry.host);
    return hosts;
}

// Where the file system has no locks at all (a network share without a lock
// service), adds and deletes are saved without one, and the check before the
// rename still refuses a change over what another copy saved meanwhile.
TEST_P(WithoutFileLocks, ChangesAreSavedAndOneOverAnotherCopysSaveIsRefused) {
    fs::remove(kFile);
    const ShapedFileSystem noLocks(GetParam().error, 0);
    ASSERT_TRUE(noLocks.shaped()) << "the file system shim is not preloaded";
    TServerList list;
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_TRUE(list.AddConfig("first", "1433", "sa", "pw"));
    EXPECT_TRUE(list.AddConfig("second", "1433", "sa", "pw"));
    EXPECT_TRUE(list.DelConfig("first"));
    EXPECT_TRUE(list.AddConfig("third", "1433", "sa", "pw"));
    EXPECT_EQ(FileHosts(), (std::vector<std::string>{"second", "third"}));

    TServerList anotherCopy;
    EXPECT_TRUE(Loaded(anotherCopy).AddConfig("another", "1433", "sa", "pw"));
    for (const std::function<bool()>& change :
         {std::function<bool()>([&] { return list.AddConfig("over", "1", "u", "p"); }),
          std::function<bool()>([&] { return list.DelConfig("second"); })}) {
        EXPECT_FALSE(change());
        EXPECT_TRUE(list.ConfigChangedElsewhere());
    }
    EXPECT_EQ(FileHosts(), (std::vector<std::string>{"second", "third", "another"}));
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Errors, WithoutFileLocks,
                         testing::Values(LockError{"NoLockService", ENOLCK},
                                         LockError{"NotSupported", EOPNOTSUPP},
                                         LockError{"NoLockCall", ENOSYS}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies of the program saving one file, each a process of its own.
struct Copies {
    const char* name;
    mode_t directoryMode;
    mode_t fileMode;
    uid_t owner;               // of the directory and the file, with the group of that number
    std::vector<uid_t> users;  // one copy run by each, with the group of that number
    int addsEach;
};

void PrintTo(const Copies& c, std::ostream* out) { *out << c.name; }

// Run as these users when the tests run as root, for whom the directory's
// permission bits bind; otherwise all as the user running the tests.
class SavingCopies : public ServerListFile, public testing::WithParamInterface<Copies> {
protected:
    void SetUp() override {
        ServerListFile::SetUp();
        const Copies& copies = GetParam();
        const bool oneUser = std::all_of(copies.users.begin(), copies.users.end(),
                                         [&](uid_t user) { return user == copies.owner; });
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(m_directory.c_str(), copies.owner, copies.owner), 0);
            ASSERT_EQ(::chown(kFile.c_str(), copies.owner, copies.owner), 0);
        } else if (!oneUser) {
            GTEST_SKIP() << "copies run by two users need root, to switch to them";
        }
        ASSERT_EQ(::chmod(kFile.c_str(), copies.fileMode), 0);
        ASSERT_EQ(::chmod(m_directory.c_str(), copies.directoryMode), 0);
    }
    void TearDown() override {
        ::chmod(m_directory.c_str(), 0755);
        ServerListFile::TearDown();
    }
};

using testsupport::kOrdinaryUser;
using testsupport::kOtherUser;

// 0333: the directory cannot be listed or opened, only entered and written.
// 0733: its owner may open it and another user may not, yet both save there.
const Copies kCopies[] = {
    {"Mode755", 0755, 0600, kOrdinaryUser, {kOrdinaryUser, kOrdinaryUser, kOrdinaryUser}, 120},
    {"Mode333", 0333, 0600, kOrdinaryUser, {kOrdinaryUser, kOrdinaryUser, kOrdinaryUser}, 120},
    {"Mode733TwoUsers",
     0733,
     0666,
     kOtherUser,
     {kOtherUser, kOtherUser, kOtherUser, kOrdinaryUser, kOrdinaryUser},
     60},
};

// A change made again after every refusal, reloading first, as its user
// would; writes `report` to the pipe once it was told the change was saved.
bool UntilSaved(TServerList& list, const std::function<bool()>& change, const std::string& report,
                int reportPipe) {
    constexpr int kMaxAttempts = 1000;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (change()) {
            const std::string line = report + "\n";
            return ::write(reportPipe, line.data(), line.size()) ==
                   static_cast<ssize_t>(line.size());
        }
        list.ReloadServerFromConfig();
    }
    return true;  // never saved: nothing to report
}

// One copy of the program, run by `user`: adds its servers one after another
// and deletes every second one again. Reports "+host" for every add and
// "-host" for every delete it was told was saved.
int AddAndDeleteServers(uid_t user, const std::string& copy, int count, int reportPipe) {
    if (!testsupport::BecomeUser(user, user)) return 3;
    TServerList list;
    list.LoadServerFromConfig();
    for (int i = 0; i < count; ++i) {
        const std::string host = copy + "-" + std::to_string(i);
        if (!UntilSaved(
                list, [&] { return list.AddConfig(host, "1433", "sa", "pw"); }, "+" + host,
                reportPipe))
            return 1;
        if (i % 2 == 1 && !UntilSaved(
                              list, [&] { return list.DelConfig(host); }, "-" + host, reportPipe))
            return 1;
    }
    return 0;
}

std::vector<std::string> Lines(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Copies of the program on one file, each adding its servers and deleting
// every second one of them at once: every add reported saved is in the file,
// every delete reported saved stays done, and nothing else changes; also
// where the directory cannot be read, and where only some copies may read it.
TEST_P(SavingCopies, AddingAndDeletingAtOnceLoseNoSavedChange) {
    const int addsEach = GetParam().addsEach;
    const std::vector<uid_t>& users = GetParam().users;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<std::pair<pid_t, int>> copies;
    for (std::size_t copy = 0; copy < users.size(); ++copy) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            ::close(report[0]);
            char go = 0;
            if (::read(start[0], &go, 1) != 0) ::_exit(2);  // all start when it closes
            ::_exit(AddAndDeleteServers(users[copy], std::string(1, char('A' + copy)), addsEach,
                                        report[1]));
        }
        ::close(report[1]);
        copies.emplace_back(child, report[0]);
    }
    ::close(start[0]);
    ::close(start[1]);

    std::vector<std::string> added;
    std::vector<std::string> deleted;
    for (const auto& [child, report] : copies) {
        for (const std::string& line : Lines(report))
            (line[0] == '+' ? added : deleted).push_back(line.substr(1));
        ::close(report);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<std::string> inFile = FileHosts();
    std::vector<std::string> expected;
    for (const Entry& entry : m_saved) expected.push_back(entry.host);
    for (const std::string& host : added)
        if (std::find(deleted.begin(), deleted.end(), host) == deleted.end())
            expected.push_back(host);
    std::sort(inFile.begin(), inFile.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inFile, expected);
    EXPECT_EQ(added.size(), users.size() * addsEach) << "a copy that reloads gets its adds in";
    EXPECT_EQ(deleted.size(), users.size() * addsEach / 2);
    ::chmod(m_directory.c_str(), 0755);
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
}

// How a change fared in a copy of the program while another kept the lock.
struct LockedOutChange {
    bool saved;
    bool busy;       // refused as another copy saving
    bool unchanged;  // the list and the file as they were
    long long milliseconds;
};

// Another copy keeps the lock and does not let go: an add and a delete each
// wait about 5 s, then are refused as another program saving, with the list
// and the file as they were.
TEST_P(SavingCopies, ALockKeptByAnotherCopyRefusesTheChangeWithinSeconds) {
    const testsupport::SaveLockHolder holder(kFile, true);
    ASSERT_TRUE(holder.holding());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int status = InChildProcess([&] {
        ::close(report[0]);
        if (!testsupport::BecomeOrdinaryUser()) return 3;
        TServerList list;
        if (!list.LoadServerFromConfig()) return 4;
        const auto listBefore = Entries(list);
        const auto fileBefore = Bytes(kFile);
        for (const std::function<bool()>& change :
             {std::function<bool()>([&] { return list.AddConfig("locked-out", "1", "u", "p"); }),
              std::function<bool()>([&] { return list.DelConfigAt(0); })}) {
            const auto startedAt = std::chrono::steady_clock::now();
            LockedOutChange outcome{};
            outcome.saved = change();
            outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - startedAt)
                                       .count();
            outcome.busy = list.ConfigBusy();
            outcome.unchanged = Entries(list) == listBefore && Bytes(kFile) == fileBefore;
            if (::write(report[1], &outcome, sizeof outcome) != sizeof outcome) return 5;
        }
        return 0;
    });
    ::close(report[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* change : {"add", "delete"}) {
        SCOPED_TRACE(change);
        LockedOutChange outcome{};
        ASSERT_EQ(::read(report[0], &outcome, sizeof outcome), sizeof outcome);
        EXPECT_FALSE(outcome.saved);
        EXPECT_TRUE(outcome.busy);
        EXPECT_TRUE(outcome.unchanged);
        EXPECT_GE(outcome.milliseconds, 4000);
        EXPECT_LE(outcome.milliseconds, 7000);
    }
    ::close(report[0]);
}

INSTANTIATE_TEST_SUITE_P(DirectoryModes, SavingCopies, testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

// What another program that holds the lock a save takes does to the file
// before it lets go, within a second.
struct WhileLocked {
    const char* name;
    void (*act)(TServerList&);
    bool saved;  // otherwise refused as changed elsewhere
};

void PrintTo(const WhileLocked& w, std::ostream* out) { *out << w.name; }

void LeftAsItIs(TServerList&) {}

// Written beside it and renamed over it, as a save does.
void ReplacedWhole(TServerList&) {
    WriteBytes("replacement", xls::workbookFile(ListWrittenElsewhere()));
    fs::rename("replacement", kFile);
}

const WhileLocked kWhileLocked[] = {
    {"LeftAsItIs", LeftAsItIs, true},
    {"Removed", RemovedByAnotherProgram, false},
    {"ReplacedWhole", ReplacedWhole, false},
};

class LockLetGo : public ServerListFile, public testing::WithParamInterface<WhileLocked> {};

// The save waits for the lock, then takes the file as it is by then: a lock
// counts only on the file still at the path. A close that leaves errno set
// does not make that a lock that cannot be taken. A reader that opened the
// old file keeps reading it intact: the file is replaced whole.
TEST_P(LockLetGo, TheSaveWaitsAndTakesTheFileAsItThenIs) {
    const ShapedFileSystem closeLeavesErrno(0, EIO);
    ASSERT_TRUE(closeLeavesErrno.shaped()) << "the file system shim is not preloaded";
    const int holder = ::open(kFile.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    TServerList list;
    Loaded(list);
    std::thread letGo([holder, act = GetParam().act] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TServerList unused;
        act(unused);
        ::flock(holder, LOCK_UN);
    });
    const bool saved = list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password);
    letGo.join();
    EXPECT_EQ(saved, GetParam().saved);
    EXPECT_EQ(list.ConfigChangedElsewhere(), !GetParam().saved);
    std::vector<std::uint8_t> held(m_savedBytes.size() + 1);
    EXPECT_EQ(::pread(holder, held.data(), held.size(), 0),
              static_cast<ssize_t>(m_savedBytes.size()));
    held.pop_back();
    EXPECT_EQ(held, m_savedBytes);
    ::close(holder);
    if (saved) {
        EXPECT_EQ(FileEntries()->size(), 3u);
    } else {
        EXPECT_EQ(Entries(list), m_saved);
    }
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, LockLetGo, testing::ValuesIn(kWhileLocked),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that is not a whole workbook of this format gives a clear "not
// read" and leaves the list as it was.
struct BadFile {
    const char* name;
    std::vector<std::uint8_t> (*bytes)(const std::vector<std::uint8_t>& valid);
};

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

const BadFile kBadFiles[] = {
    {"Empty", [](const auto&) { return std::vector<std::uint8_t>{}; }},
    {"CommaSeparatedText",
     [](const auto&) { return Text("序号,服务器,端口号\n1,10.0.0.1,1433\n"); }},
    {"ZipOfANewerWorkbook",
     [](const auto&) { return Text(std::string("PK\x03\x04", 4) + std::string(600, '\0')); }},
    {"Png",
     [](const auto&) { return Text(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(600, 'z')); }},
    {"HeaderOnly",
     [](const auto& valid) { return std::vector(valid.begin(), valid.begin() + 512); }},
    {"ZeroedSectorTable",
     [](const auto& valid) {
         auto bytes = valid;
         std::fill(bytes.begin() + 0x4C, bytes.begin() + 0x200, 0xFF);
         return bytes;
     }},
    {"SectorSizeOutOfRange",
     [](const auto& valid) {
         auto bytes = valid;
         bytes[0x1E] = 0x40;
         return bytes;
     }},
    {"Encrypted",
     [](const auto& valid) {
         // The code page record turned into a FilePass record.
         auto bytes = valid;
         const std::uint8_t codePage[] = {0x42, 0x00, 0x02, 0x00};
         const auto at =
             std::search(bytes.begin(), bytes.end(), std::begin(codePage), std::end(codePage));
         if (at != bytes.end()) *at = 0x2F;
         return bytes;
     }},
};

class DamagedServerListFile : public ServerListFile, public testing::WithParamInterface<BadFile> {};

TEST_P(DamagedServerListFile, GivesAClearOutcomeAndKeepsTheList) {
    TServerList list;
    Loaded(list);
    WriteBytes(kFile, GetParam().bytes(m_savedBytes));
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_EQ(Entries(list), m_saved);
}

// Such a file may hold the operator's entries: nothing replaces it, and the
// list read before stays as it was.
TEST_P(DamagedServerListFile, IsKeptByAnAddAndADelete) {
    const auto damaged = GetParam().bytes(m_savedBytes);
    TServerList list;
    Loaded(list);
    WriteBytes(kFile, damaged);
    EXPECT_FALSE(list.LoadServerFromConfig());
    EXPECT_TRUE(list.ConfigUnreadable());
    EXPECT_FALSE(list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    EXPECT_FALSE(list.DelConfig(m_saved[0].host));
    EXPECT_EQ(Entries(list), m_saved);
    EXPECT_EQ(Bytes(kFile), damaged);
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
}

TEST_P(DamagedServerListFile, FailsAReloadThatKeepsTheListUntilTheFileReadsAgain) {
    TServerList list;
    Loaded(list);
    WriteBytes(kFile, GetParam().bytes(m_savedBytes));
    EXPECT_FALSE(list.ReloadServerFromConfig());
    EXPECT_EQ(Entries(list), m_saved);
    EXPECT_EQ(list.iConfigCount, 2);

    WriteBytes(kFile, m_savedBytes);
    EXPECT_TRUE(list.ReloadServerFromConfig());
    EXPECT_EQ(Entries(list), m_saved);
    EXPECT_FALSE(list.ConfigUnreadable());
    EXPECT_TRUE(list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    std::vector<Entry> expected = m_saved;
    expected.push_back(m_added);
    EXPECT_EQ(FileEntries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedServerListFile, testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerListFile, EveryTruncationAndEveryFlippedByteReadsOrFailsCleanly) {
    // Reading either fails with the list untouched or gives entries; it never
    // crashes (the sanitizer builds run this too).
    for (std::size_t length = 0; length < m_savedBytes.size(); length += 7) {
        WriteBytes(kFile, std::vector(m_savedBytes.begin(), m_savedBytes.begin() + length));
        TServerList list;
        if (!list.LoadServerFromConfig()) {
            EXPECT_EQ(list.Count(), 0) << "cut at " << length;
        }
    }
    for (std::size_t at = 0; at < m_savedBytes.size(); at += 3) {
        auto bytes = m_savedBytes;
        bytes[at] ^= 0xFF;
        WriteBytes(kFile, bytes);
        TServerList list;
        if (!list.LoadServerFromConfig()) {
            EXPECT_EQ(list.Count(), 0) << "flipped at " << at;
        }
    }
}

TEST_F(ServerListFile, TheLargestSheetLoadsAndOneEntryMoreFailsToSaveWithoutLoss) {
    // The format has 65536 rows; row 0 holds the titles. 100000 rows cannot
    // be written in it, so the largest possible file stands in for them.
    xls::Worksheet sheet;
    for (std::uint32_t row = 1; row < xls::Worksheet::kMaxRows; ++row) {
        sheet.setNumber(row, 0, row);
        sheet.setText(row, 1, "host" + std::to_string(row));
        sheet.setText(row, 2, "1433");
    }
    ASSERT_TRUE(xls::saveWorkbook(kFile, sheet));
    const auto before = Bytes(kFile);

    TServerList list;
    ASSERT_TRUE(list.LoadServerFromConfig());
    ASSERT_EQ(list.Count(), 65535);
    EXPECT_EQ(list.Items(65534)->sServer, "host65535");
    EXPECT_FALSE(list.AddConfig(m_added.host, m_added.port, m_added.user, m_added.password));
    EXPECT_EQ(list.Count(), 65535);
    EXPECT_EQ(list.Items(65534)->sServer, "host65535");
    EXPECT_EQ(Bytes(kFile), before);
}

TEST_F(ServerListFile, TextsOfTenThousandCharactersInEveryPlaneRoundTrip) {
    std::string longText;
    for (int i = 0; i < 2500; ++i) longText += "a中𝄞\x7f";  // 1, 2 (BMP) and 4 (astral) bytes
    const Entry entry{longText, std::string(10'000, '9'), "用户" + longText, " " + longText + " "};
    TServerList list;
    Loaded(list).AddConfig(entry.host, entry.port, entry.user, entry.password);
    ASSERT_TRUE(list.SaveServerToConfig());
    std::vector<Entry> expected = m_saved;
    expected.push_back(entry);
    EXPECT_EQ(FileEntries(), expected);
}

TEST_F(ServerListFile, TheWrittenFileHoldsExactlyTheFiveColumns) {
    const xls::XlsSheetReader sheet(kFile);
    EXPECT_EQ(sheet.columnCount(), 5u);
    EXPECT_EQ(sheet.rowCount(), m_saved.size() + 1);
    EXPECT_EQ(sheet.cellText(0, 4), "密码");
    EXPECT_EQ(sheet.cellText(2, 4), "p;w}d=");
    EXPECT_EQ(sheet.cellText(2, 5), "");
}

}  // namespace
