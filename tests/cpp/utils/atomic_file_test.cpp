// Replacing a file's contents: a failure at any step leaves an existing file
// byte for byte and no temporary file behind; success keeps permissions and
// symbolic links, and removes what killed writes of the same file left, never
// the temporary of a write still running, whichever process made it.

#include "utils/atomic_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "failing_file_system.hpp"

namespace ravelind {
namespace {

namespace fs = std::filesystem;
using testing::FailingFileSystem;
using Step = FailingFileSystem::Step;

std::string file_text(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ravelind-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Restores write access a test took away, so the folder can go.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string read(const std::string& file) { return file_text(file); }
    static void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename().string());
        return out;
    }

    fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesContents) {
    const std::string file = path("archive.json");
    ASSERT_TRUE(write_file_atomically(file, "first").has_value());
    EXPECT_EQ(read(file), "first");
    ASSERT_TRUE(write_file_atomically(file, "second, longer").has_value());
    EXPECT_EQ(read(file), "second, longer");
    ASSERT_TRUE(write_file_atomically(file, "").has_value());
    EXPECT_EQ(read(file), "");
    EXPECT_EQ(names(), std::set<std::string>{"archive.json"});
}

TEST_F(AtomicFile, KeepsPermissionsAndLinks) {
    const std::string file = path("archive.json");
    put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const mode_t mask = ::umask(0077);
    const auto written = write_file_atomically(file, "new");
    ::umask(mask);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A relative link, and a link to that link.
    fs::create_symlink("archive.json", path("link.json"));
    fs::create_symlink(path("link.json"), path("link2.json"));
    ASSERT_TRUE(write_file_atomically(path("link2.json"), "through links").has_value());
    EXPECT_TRUE(fs::is_symlink(path("link.json")));
    EXPECT_TRUE(fs::is_symlink(path("link2.json")));
    EXPECT_EQ(read(file), "through links");
    EXPECT_EQ(names(), (std::set<std::string>{"archive.json", "link.json", "link2.json"}));
}

TEST_F(AtomicFile, InjectedFailuresKeepTheOldFile) {
    struct Case {
        Step step;
        int error;
        std::string message;
    };
    const Case cases[] = {
        {Step::Create, EROFS, "I/O error: Read-only file system"},
        {Step::Duplicate, EMFILE, "I/O error: Too many open files"},
        {Step::Write, ENOSPC, "I/O error: No space left on device"},
        {Step::Sync, EIO, "I/O error: Input/output error"},
        {Step::Close, ENOSPC, "I/O error: No space left on device"},
        {Step::Rename, EACCES, "I/O error: Permission denied"},
        {Step::Rename, EROFS, "I/O error: Read-only file system"},
    };
    const std::string file = path("archive.json");
    const std::string old(10000, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        put(file, old);
        FailingFileSystem failing(c.step, c.error);
        testing::UsingFileSystem using_it(failing);
        const auto written = write_file_atomically(file, std::string(20000, 'y'));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().tag(), ErrorKind::Io);
        EXPECT_EQ(written.error().to_string(), c.message);
        EXPECT_EQ(read(file), old);
        EXPECT_EQ(names(), std::set<std::string>{"archive.json"});
    }
}

TEST_F(AtomicFile, FailedFolderSyncAfterTheRenameIsReported) {
    const std::string file = path("archive.json");
    put(file, "old");
    FailingFileSystem failing(Step::SyncDirectory, EIO);
    testing::UsingFileSystem using_it(failing);
    const auto written = write_file_atomically(file, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(), "I/O error: Input/output error");
    EXPECT_EQ(names(), std::set<std::string>{"archive.json"});
}

TEST_F(AtomicFile, RealFailures) {
    put(path("plain"), "a file");
    fs::create_directory(path("folder"));
    struct Case {
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        {path("missing/archive.json"), "I/O error: No such file or directory"},
        {path("folder"), "I/O error: Is a directory"},
        {path("plain/archive.json"), "I/O error: Not a directory"},
        {"", "I/O error: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto written = write_file_atomically(c.target, "x");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().to_string(), c.message);
    }
    EXPECT_EQ(read(path("plain")), "a file");
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "plain"}));
}

// A target that is not a regular file, named or reached through a link, is
// refused before anything is written: the rename would replace the FIFO (or
// the device) itself.
TEST_F(AtomicFile, RefusesWhatIsNotARegularFile) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("fifo", path("link.json"));
    for (const std::string& target : {fifo, path("link.json")}) {
        SCOPED_TRACE(target);
        const auto written = write_file_atomically(target, "x");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().tag(), ErrorKind::Io);
        EXPECT_EQ(written.error().to_string(), "I/O error: Not a regular file: " + fifo);
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(fs::is_symlink(path("link.json")));
        EXPECT_EQ(fs::read_symlink(path("link.json")), "fifo");
        EXPECT_EQ(names(), (std::set<std::string>{"fifo", "link.json"}));
    }
}

TEST_F(AtomicFile, RefusesWhatThePermissionsRefuse) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
    const std::string file = path("archive.json");
    put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    auto written = write_file_atomically(file, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(), "I/O error: Permission denied");
    EXPECT_EQ(read(file), "old");

    // A writable file in a folder that is not: no temporary file can be made.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    written = write_file_atomically(file, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(), "I/O error: Permission denied");
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names(), std::set<std::string>{"archive.json"});
}
// ---------------------------------------------------------------- temporaries of other writes

// Temporary files named as a write of archive.json names them. Above the
// kernel's largest process id (2^22) no process runs: a name with it stands
// for a writer whose process this one cannot see (another PID namespace or
// host), or one that was killed.
constexpr long no_process = 4194305;

std::string left_by(const std::string& name, long pid, unsigned long number) {
    return fmt::format(".{}.{}.{}.tmp", name, pid, number);
}

// Moves a file's modification time `age` into the past, without following links.
void age_by(const std::string& file, std::chrono::seconds age) {
    const auto then = std::chrono::system_clock::now() - age;
    const auto since = then.time_since_epoch();
    const timespec times[2] = {
        {static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()), 0},
        {static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Well past the age at which an unlocked temporary counts as a killed write's.
const std::chrono::seconds stale = detail::stale_temporary_age + std::chrono::minutes(5);
const std::chrono::seconds fresh = detail::stale_temporary_age - std::chrono::minutes(5);

// Another process holding an exclusive lock on a file, as a write in progress
// holds one on its temporary, until the holder is destroyed, which kills it.
class LockHolder {
public:
    explicit LockHolder(const std::string& file) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork.
            ::close(ready[0]);
            const int descriptor = ::open(file.c_str(), O_RDWR);
            const char held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 'n';
        if (pid_ > 0 && ::read(ready[0], &held, 1) == 1) held_ = held == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(AtomicFile, ASaveRemovesOnlyWhatKilledSavesOfTheSameFileLeft) {
    enum class Kind { File, Folder, Link, Fifo, Unreadable };
    enum class Holder { None, ThisProcess, OtherProcess };
    struct Case {
        std::string name;
        Kind kind;
        std::chrono::seconds age;
        Holder holder;
        bool removed;
    };
    const std::string own = std::to_string(::getpid());
    // Root reads any file, so it can see that an unreadable temporary is unlocked.
    const bool reads_anything = ::geteuid() == 0;
    const Case cases[] = {
        {".archive.json.4194305.0.tmp", Kind::File, stale, Holder::None, true},
        {".archive.json.4194305.17.tmp", Kind::File, stale, Holder::None, true},
        // The process id in the name says nothing: an unlocked old file of this
        // process's id is an earlier process's.
        {".archive.json." + own + ".2.tmp", Kind::File, stale, Holder::None, true},
        // Saves still running, here or in a process this one cannot see.
        {".archive.json." + own + ".3.tmp", Kind::File, stale, Holder::ThisProcess, false},
        {".archive.json.4194305.4.tmp", Kind::File, stale, Holder::OtherProcess, false},
        {".archive.json.1.3.tmp", Kind::File, stale, Holder::OtherProcess, false},
        // Too young to tell from a save that has not locked its file yet.
        {".archive.json.4194305.5.tmp", Kind::File, fresh, Holder::None, false},
        // A temporary whose lock cannot be asked about.
        {".archive.json.4194305.6.tmp", Kind::Unreadable, stale, Holder::None, reads_anything},
        // Another file's, of the same name length too.
        {".other.json.4194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.jsom.4194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".brchive.json.4194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305.0.1.tmp", Kind::File, stale, Holder::None, false},
        {".chive.json.4194305.0.tmp", Kind::File, stale, Holder::None, false},
        // Alike, but no name this writer gives.
        {"archive.json.4194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305.0.tmp.bak", Kind::File, stale, Holder::None, false},
        {".archive.json.04194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305.00.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.-4194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.+4194305.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.0.0.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305.4294967296.tmp", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305.0.TMP", Kind::File, stale, Holder::None, false},
        {".archive.json.4194305..tmp", Kind::File, stale, Holder::None, false},
        {".archive.json_4194305.0.tmp", Kind::File, stale, Holder::None, false},
        // Named as ours but not a file a write makes; the FIFO must not even block the save.
        {".archive.json.4194305.1.tmp", Kind::Folder, stale, Holder::None, false},
        {".archive.json.4194305.2.tmp", Kind::Link, stale, Holder::None, false},
        {".archive.json.4194305.3.tmp", Kind::Fifo, stale, Holder::None, false},
    };
    const std::string file = path("archive.json");
    put(file, "old");
    put(path("kept.json"), "a link's target");
    age_by(path("kept.json"), stale);
    fs::create_directory(path("sub"));
    put(path("sub/" + left_by("archive.json", no_process, 0)), "another folder's");
    age_by(path("sub/" + left_by("archive.json", no_process, 0)), stale);
    std::set<std::string> expected{"archive.json", "kept.json", "sub"};
    std::vector<std::unique_ptr<LockHolder>> others;
    std::vector<int> own_locks;
    for (const auto& c : cases) {
        const std::string at = path(c.name);
        if (c.kind == Kind::File || c.kind == Kind::Unreadable) put(at, "left");
        if (c.kind == Kind::Unreadable) {
            ASSERT_EQ(::chmod(at.c_str(), 0), 0);
        }
        if (c.kind == Kind::Folder) fs::create_directory(at);
        if (c.kind == Kind::Link) fs::create_symlink("kept.json", at);
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
        }
        if (c.holder == Holder::ThisProcess) {
            own_locks.push_back(::open(at.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(own_locks.back(), LOCK_EX | LOCK_NB), 0) << c.name;
        }
        if (c.holder == Holder::OtherProcess) {
            others.push_back(std::make_unique<LockHolder>(at));
            ASSERT_TRUE(others.back()->held()) << c.name;
        }
        age_by(at, c.age);
        if (!c.removed) expected.insert(c.name);
    }
    ASSERT_TRUE(write_file_atomically(file, "new").has_value());
    EXPECT_EQ(read(file), "new");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(path(c.name))), !c.removed) << c.name;
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(read(path("kept.json")), "a link's target");
    EXPECT_TRUE(fs::exists(path("sub/" + left_by("archive.json", no_process, 0))));
    for (int descriptor : own_locks) ::close(descriptor);
}

// Once its writer is killed, a temporary that was held is a killed write's.
TEST_F(AtomicFile, ATemporaryGoesOnceItsHolderHasEnded) {
    const std::string file = path("archive.json");
    const std::string left = path(left_by("archive.json", no_process, 0));
    put(left, "left");
    age_by(left, stale);
    {
        LockHolder holder(left);
        ASSERT_TRUE(holder.held());
        ASSERT_TRUE(write_file_atomically(file, "first").has_value());
        EXPECT_TRUE(fs::exists(left));
    }
    ASSERT_TRUE(write_file_atomically(file, "second").has_value());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(names(), std::set<std::string>{"archive.json"});
}

// Where the file system keeps no locks, or a temporary cannot be opened, a
// save still succeeds and keeps every temporary it cannot tell about.
TEST_F(AtomicFile, TemporariesWhoseLockCannotBeAskedAboutStay) {
    const std::string file = path("archive.json");
    const std::string left = left_by("archive.json", no_process, 0);
    struct Case {
        Step step;
        int error;
    };
    for (const auto& c : {Case{Step::Lock, ENOLCK}, Case{Step::Lock, EOPNOTSUPP}, Case{Step::OpenExisting, EACCES}}) {
        SCOPED_TRACE(c.error);
        put(path(left), "left");
        age_by(path(left), stale);
        FailingFileSystem failing(c.step, c.error);
        testing::UsingFileSystem using_it(failing);
        ASSERT_TRUE(write_file_atomically(file, "new").has_value());
        EXPECT_EQ(read(file), "new");
        EXPECT_EQ(names(), (std::set<std::string>{"archive.json", left}));
    }
}

// Saving through a link writes the file it names, beside which the killed
// saves of that file left theirs.
TEST_F(AtomicFile, TheStaleFilesRemovedAreThoseOfTheFileWritten) {
    fs::create_directory(path("data"));
    put(path("data/archive.json"), "old");
    fs::create_symlink("data/archive.json", path("latest.json"));
    for (const auto& name : {"data/" + left_by("archive.json", no_process, 0), left_by("latest.json", no_process, 0),
                             left_by("archive.json", no_process, 1)}) {
        put(path(name), "left");
        age_by(path(name), stale);
    }
    ASSERT_TRUE(write_file_atomically(path("latest.json"), "new").has_value());
    EXPECT_EQ(read(path("data/archive.json")), "new");
    EXPECT_FALSE(fs::exists(path("data/" + left_by("archive.json", no_process, 0))));
    EXPECT_EQ(names(), (std::set<std::string>{"data", "latest.json", left_by("latest.json", no_process, 0),
                                              left_by("archive.json", no_process, 1)}));
}

// A temporary name keeps 200 bytes of the file's name: longer names share
// their temporaries' names with every name of the same first 200 bytes, and
// none of them has one with its whole name.
TEST_F(AtomicFile, StaleFilesOfNamesTooLongToTellApartStay) {
    for (const std::size_t length : {std::size_t{200}, std::size_t{201}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'a');
        const std::set<std::string> left{left_by(name.substr(0, 200), no_process, 0), left_by(name, no_process, 1)};
        for (const auto& one : left) {
            put(path(one), "left");
            age_by(path(one), stale);
        }
        ASSERT_TRUE(write_file_atomically(path(name), "new").has_value());
        for (const auto& one : left) EXPECT_EQ(fs::exists(path(one)), length > 200) << one;
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
}

// Only a save that succeeded removes anything; one whose listing of the
// folder fails still succeeds.
TEST_F(AtomicFile, StaleFilesStayWhenTheSaveFailsOrTheFolderCannotBeListed) {
    const std::string file = path("archive.json");
    const std::string left = left_by("archive.json", no_process, 0);
    struct Case {
        Step step;
        bool saved;
    };
    for (const auto& c : {Case{Step::Rename, false}, Case{Step::Write, false}, Case{Step::List, true}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        put(file, "old");
        put(path(left), "left");
        age_by(path(left), stale);
        FailingFileSystem failing(c.step, EIO);
        testing::UsingFileSystem using_it(failing);
        EXPECT_EQ(write_file_atomically(file, "new").has_value(), c.saved);
        EXPECT_EQ(read(file), c.saved ? "new" : "old");
        EXPECT_EQ(names(), (std::set<std::string>{"archive.json", left}));
    }
}

// ---------------------------------------------------------------- a save running while another cleans up

// The system's file system, except that a save pauses at one point: it marks
// its temporary as old (as a long save's, or one seen through a clock that
// runs ahead), says so, and waits to be let go.
class PausingFileSystem final : public detail::FileSystem {
public:
    enum class Point { FirstWrite, Rename };
    explicit PausingFileSystem(Point at) : at_(at) {}

    int status(const std::string& path, bool follow, Status& out) override { return real().status(path, follow, out); }
    int descriptor_status(int descriptor, Status& out) override { return real().descriptor_status(descriptor, out); }
    int read_link(const std::string& path, std::string& target) override { return real().read_link(path, target); }
    int writable(const std::string& path) override { return real().writable(path); }
    int create(const std::string& path, std::uint32_t mode, int& descriptor) override {
        temporary = path;
        return real().create(path, mode, descriptor);
    }
    int open_existing(const std::string& path, int& descriptor) override {
        return real().open_existing(path, descriptor);
    }
    int duplicate(int descriptor, int& copy) override { return real().duplicate(descriptor, copy); }
    int lock(int descriptor, bool exclusive) override { return real().lock(descriptor, exclusive); }
    int set_mode(int descriptor, std::uint32_t mode) override { return real().set_mode(descriptor, mode); }
    int write(int descriptor, const char* data, std::size_t size, std::size_t& written) override {
        if (at_ == Point::FirstWrite) pause();
        return real().write(descriptor, data, size, written);
    }
    int sync(int descriptor) override { return real().sync(descriptor); }
    int close(int descriptor) override { return real().close(descriptor); }
    int rename(const std::string& from, const std::string& to) override {
        if (at_ == Point::Rename) pause();
        return real().rename(from, to);
    }
    int remove(const std::string& path) override { return real().remove(path); }
    int sync_directory(const std::string& path) override { return real().sync_directory(path); }
    int list(const std::string& folder, std::vector<std::string>& names) override { return real().list(folder, names); }

    std::string temporary;
    std::promise<void> paused;
    std::promise<void> resume;

private:
    static FileSystem& real() { return detail::system_file_system(); }
    void pause() {
        if (std::exchange(paused_, true)) return;
        age_by(temporary, stale);
        paused.set_value();
        resume.get_future().wait();
    }
    Point at_;
    bool paused_ = false;
};

// A process in a PID namespace of its own, which cannot see this process's
// id, that saves `file` once told to and ends with 0 when the save succeeded.
class SaverInOtherNamespace {
public:
    explicit SaverInOtherNamespace(const std::string& file) {
        int go[2], answer[2];
        if (::pipe(go) != 0 || ::pipe(answer) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go[1]);
            ::close(answer[0]);
            // The new namespace takes the next child, which is its first process.
            char started = ::unshare(CLONE_NEWPID) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 'y' : 'n';
            const pid_t saver = started == 'y' ? ::fork() : -1;
            if (saver == 0) {
                char ignored;
                if (::read(go[0], &ignored, 1) != 1) ::_exit(3);
                ::_exit(::getpid() == 1 && write_file_atomically(file, "from the other namespace").has_value() ? 0 : 2);
            }
            if (saver < 0) started = 'n';
            if (::write(answer[1], &started, 1) != 1 || started != 'y') ::_exit(4);
            int status = 0;
            ::waitpid(saver, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
        }
        ::close(go[0]);
        ::close(answer[1]);
        go_ = go[1];
        char started = 'n';
        if (pid_ > 0 && ::read(answer[0], &started, 1) == 1) started_ = started == 'y';
        ::close(answer[0]);
    }
    ~SaverInOtherNamespace() {
        if (go_ >= 0) ::close(go_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    SaverInOtherNamespace(const SaverInOtherNamespace&) = delete;
    SaverInOtherNamespace& operator=(const SaverInOtherNamespace&) = delete;

    bool started() const { return started_; }
    // Lets it save; its exit status.
    int save() {
        const char go = 'g';
        if (::write(go_, &go, 1) != 1) return -1;
        int status = 0;
        if (::waitpid(std::exchange(pid_, -1), &status, 0) < 0) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool started_ = false;
};

// Saves `file`, paused at `at` while a process in another PID namespace
// saves it too.
void save_while_another_namespace_saves(const std::string& file, PausingFileSystem::Point at) {
    // Started before any thread of this test, so that the fork copies no held lock.
    SaverInOtherNamespace other(file);
    if (!other.started()) GTEST_SKIP() << "no PID namespace can be made here";

    PausingFileSystem pausing(at);
    std::optional<Result<void>> ours;
    std::thread saving;
    {
        testing::UsingFileSystem using_it(pausing);
        saving = std::thread([&] { ours = write_file_atomically(file, "ours"); });
        pausing.paused.get_future().wait();
    }
    // Our save is half-way, its temporary older than the stale age: the other
    // saver can tell it is in use by its lock alone.
    EXPECT_EQ(other.save(), 0);
    EXPECT_TRUE(fs::exists(pausing.temporary));
    EXPECT_EQ(file_text(file), "from the other namespace");
    pausing.resume.set_value();
    saving.join();
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(ours->has_value()) << ours->error().to_string();
    EXPECT_EQ(file_text(file), "ours");
}

// Paused while it writes, and once its file is closed but not yet renamed.
TEST_F(AtomicFile, ASaveInAnotherPidNamespaceLeavesARunningSaveItsTemporary) {
    for (const auto at : {PausingFileSystem::Point::FirstWrite, PausingFileSystem::Point::Rename}) {
        SCOPED_TRACE(static_cast<int>(at));
        put(path("archive.json"), "old");
        save_while_another_namespace_saves(path("archive.json"), at);
        if (HasFatalFailure() || IsSkipped()) return;
        EXPECT_EQ(names(), std::set<std::string>{"archive.json"});
    }
}

// ---------------------------------------------------------------- as another user

// Root opens every file, so the branches where a file cannot be opened or
// changed are reached only by another user: when run as root, every test
// above runs again as nobody.
TEST_F(AtomicFile, TheTestsPassAsAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "already run as a user other than root";
    constexpr uid_t nobody = 65534;
    std::string exe(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
    ASSERT_GT(length, 0);
    exe.resize(static_cast<std::size_t>(length));
    // The other user's own folder for temporary files.
    const std::string home = path("nobody");
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string filter = "--gtest_filter=AtomicFile.*:-AtomicFile.TheTestsPassAsAnotherUser";
    // The environment as it is, with the other user's folder for temporary files.
    std::vector<std::string> variables{"TMPDIR=" + home};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "TMPDIR=", 7) != 0) variables.emplace_back(*variable);
    std::vector<char*> environment;
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* const argv[] = {exe.data(), const_cast<char*>(filter.c_str()), nullptr};
    int failed[2];
    ASSERT_EQ(::pipe2(failed, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(failed[0]);
        int error = 0;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) error = errno;
        if (error == 0) {
            ::execve(exe.c_str(), argv, environment.data());
            error = errno;
        }
        // Told through the pipe, which a successful exec closes unwritten.
        if (::write(failed[1], &error, sizeof error) != sizeof error) ::_exit(126);
        ::_exit(127);
    }
    ::close(failed[1]);
    int error = 0;
    const bool not_started = ::read(failed[0], &error, sizeof error) == sizeof error;
    ::close(failed[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (not_started) GTEST_SKIP() << "cannot run the tests as nobody here: " << std::strerror(error);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the tests failed as nobody";
}

}  // namespace
}  // namespace ravelind
