// Replacing a file's contents: a failure at any step leaves an existing file
// byte for byte and no temporary file behind; success keeps permissions and
// symbolic links, and removes what killed writes of the same file left.

#include "utils/atomic_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "failing_file_system.hpp"

namespace ravelind {
namespace {

namespace fs = std::filesystem;
using testing::FailingFileSystem;
using Step = FailingFileSystem::Step;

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
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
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

// Temporary files named as a write of archive.json names them, left by
// processes that were killed: above the kernel's largest process id (2^22)
// no process runs.
constexpr long no_process = 4194305;

std::string left_by(const std::string& name, long pid, unsigned long number) {
    return fmt::format(".{}.{}.{}.tmp", name, pid, number);
}

TEST_F(AtomicFile, ASaveRemovesWhatKilledSavesOfTheSameFileLeft) {
    enum class Kind { File, Folder, Link };
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    const std::string own = std::to_string(::getpid());
    const Case cases[] = {
        {".archive.json.4194305.0.tmp", Kind::File, true},
        {".archive.json.4194305.17.tmp", Kind::File, true},
        // A save of the same file still running, here or in another process (pid 1 answers EPERM).
        {".archive.json." + own + ".3.tmp", Kind::File, false},
        {".archive.json.1.3.tmp", Kind::File, false},
        // Another file's.
        {".other.json.4194305.0.tmp", Kind::File, false},
        {".archive.json.4194305.0.1.tmp", Kind::File, false},
        {".chive.json.4194305.0.tmp", Kind::File, false},
        // Alike, but no name this writer gives.
        {"archive.json.4194305.0.tmp", Kind::File, false},
        {".archive.json.4194305.tmp", Kind::File, false},
        {".archive.json.4194305.0.tmp.bak", Kind::File, false},
        {".archive.json.04194305.0.tmp", Kind::File, false},
        {".archive.json.4194305.00.tmp", Kind::File, false},
        {".archive.json.-4194305.0.tmp", Kind::File, false},
        {".archive.json.+4194305.0.tmp", Kind::File, false},
        {".archive.json.0.0.tmp", Kind::File, false},
        {".archive.json.4194305.4294967296.tmp", Kind::File, false},
        {".archive.json.4194305.0.TMP", Kind::File, false},
        {".archive.json.4194305..tmp", Kind::File, false},
        {".archive.json_4194305.0.tmp", Kind::File, false},
        // Named as ours but not a file a write makes.
        {".archive.json.4194305.1.tmp", Kind::Folder, false},
        {".archive.json.4194305.2.tmp", Kind::Link, false},
    };
    const std::string file = path("archive.json");
    put(file, "old");
    put(path("kept.json"), "a link's target");
    fs::create_directory(path("sub"));
    put(path("sub/" + left_by("archive.json", no_process, 0)), "another folder's");
    std::set<std::string> expected{"archive.json", "kept.json", "sub"};
    for (const auto& c : cases) {
        if (c.kind == Kind::File) put(path(c.name), "left");
        if (c.kind == Kind::Folder) fs::create_directory(path(c.name));
        if (c.kind == Kind::Link) fs::create_symlink("kept.json", path(c.name));
        if (!c.removed) expected.insert(c.name);
    }
    ASSERT_TRUE(write_file_atomically(file, "new").has_value());
    EXPECT_EQ(read(file), "new");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(path(c.name))), !c.removed) << c.name;
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(read(path("kept.json")), "a link's target");
    EXPECT_TRUE(fs::exists(path("sub/" + left_by("archive.json", no_process, 0))));
}

// Saving through a link writes the file it names, beside which the killed
// saves of that file left theirs.
TEST_F(AtomicFile, TheStaleFilesRemovedAreThoseOfTheFileWritten) {
    fs::create_directory(path("data"));
    put(path("data/archive.json"), "old");
    fs::create_symlink("data/archive.json", path("latest.json"));
    for (const auto& name : {"data/" + left_by("archive.json", no_process, 0), left_by("latest.json", no_process, 0),
                             left_by("archive.json", no_process, 1)})
        put(path(name), "left");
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
        for (const auto& one : left) put(path(one), "left");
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
        FailingFileSystem failing(c.step, EIO);
        testing::UsingFileSystem using_it(failing);
        EXPECT_EQ(write_file_atomically(file, "new").has_value(), c.saved);
        EXPECT_EQ(read(file), c.saved ? "new" : "old");
        EXPECT_EQ(names(), (std::set<std::string>{"archive.json", left}));
    }
}

}  // namespace
}  // namespace ravelind
