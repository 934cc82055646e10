#include "utils/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace ravelind {

namespace detail {

namespace {

// Runs a system call again while a signal interrupts it.
template <class Call>
int retrying(Call&& call) {
    for (;;) {
        if (call() >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

void fill(const struct stat& st, FileSystem::Status& out) {
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_link = S_ISLNK(st.st_mode);
    out.is_regular = S_ISREG(st.st_mode);
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    using std::chrono::system_clock;
    out.modified = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

class SystemFileSystem final : public FileSystem {
public:
    int status(const std::string& path, bool follow, Status& out) override {
        struct stat st {};
        if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
        fill(st, out);
        return 0;
    }
    int descriptor_status(int descriptor, Status& out) override {
        struct stat st {};
        if (::fstat(descriptor, &st) != 0) return errno;
        fill(st, out);
        return 0;
    }
    int read_link(const std::string& path, std::string& target) override {
        std::vector<char> buffer(PATH_MAX);
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (n < 0) return errno;
            if (static_cast<std::size_t>(n) < buffer.size()) {
                target.assign(buffer.data(), static_cast<std::size_t>(n));
                return 0;
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    int writable(const std::string& path) override { return ::access(path.c_str(), W_OK) == 0 ? 0 : errno; }
    int create(const std::string& path, std::uint32_t mode, int& descriptor) override {
        return retrying([&] {
            descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
            return descriptor;
        });
    }
    int open_existing(const std::string& path, int& descriptor) override {
        return retrying([&] {
            descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            return descriptor;
        });
    }
    int duplicate(int descriptor, int& copy) override {
        copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        return copy < 0 ? errno : 0;
    }
    int lock(int descriptor, bool exclusive) override {
        return retrying([&] { return ::flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); });
    }
    int set_mode(int descriptor, std::uint32_t mode) override {
        return ::fchmod(descriptor, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    }
    int write(int descriptor, const char* data, std::size_t size, std::size_t& written) override {
        return retrying([&] {
            const ssize_t n = ::write(descriptor, data, size);
            written = n < 0 ? 0 : static_cast<std::size_t>(n);
            return n;
        });
    }
    int sync(int descriptor) override { return retrying([&] { return ::fsync(descriptor); }); }
    // Not retried: the descriptor is released even when close reports an error.
    int close(int descriptor) override { return ::close(descriptor) == 0 ? 0 : errno; }
    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
    int sync_directory(const std::string& path) override {
        int descriptor = -1;
        if (int failed = retrying([&] { return descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }))
            return failed;
        const int failed = retrying([&] { return ::fsync(descriptor); });
        ::close(descriptor);
        return failed;
    }
    int list(const std::string& folder, std::vector<std::string>& names) override {
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr) return errno;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(directory);
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        const int failed = errno;
        ::closedir(directory);
        return failed;
    }
};

std::atomic<FileSystem*> current{nullptr};

}  // namespace

FileSystem& system_file_system() {
    static SystemFileSystem instance;
    return instance;
}

FileSystem& active_file_system() {
    FileSystem* chosen = current.load();
    return chosen == nullptr ? system_file_system() : *chosen;
}

FileSystem* exchange_file_system(FileSystem* replacement) {
    FileSystem* before = current.exchange(replacement);
    return before == nullptr ? &system_file_system() : before;
}

}  // namespace detail

namespace {

using detail::FileSystem;

Unexpected failure(int error) { return Unexpected(RVError::io(std::error_code(error, std::generic_category()))); }

// The folder part of a path ("." for a bare name) and its last part.
std::pair<std::string, std::string> split(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The file a path names after following symbolic links in its last part, so
// that a link is kept and the file it points to replaced; with its status
// when it exists.
struct Target {
    std::string path;
    std::optional<FileSystem::Status> status;
};

Result<Target> resolve(FileSystem& fs, std::string path) {
    // The system's own bound on links followed in one lookup.
    constexpr int max_links = 40;
    for (int links = 0;; ++links) {
        FileSystem::Status status;
        const int error = fs.status(path, false, status);
        if (error == ENOENT) return Target{std::move(path), std::nullopt};
        if (error != 0) return failure(error);
        if (!status.is_link) return Target{std::move(path), status};
        if (links == max_links) return failure(ELOOP);
        std::string link;
        if (int failed = fs.read_link(path, link)) return failure(failed);
        path = !link.empty() && link.front() == '/' ? link : join(split(path).first, link);
    }
}

// A temporary file's name beside the target `name`: ".{name}.{pid}.{n}.tmp",
// the name cut to what leaves room in the system's 255 bytes for the rest.
constexpr std::size_t kept_name_length = 200;

std::string temporary_name(std::string_view name, std::int64_t pid, unsigned number) {
    return fmt::format(".{}.{}.{}.tmp", name.substr(0, kept_name_length), pid, number);
}

// A decimal number as temporary_name writes it (no sign, no leading zero).
std::optional<std::int64_t> written_number(std::string_view digits) {
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Whether `entry` is a name temporary_name gives for `name`. The process id
// only keeps the names of concurrent writers apart; it says nothing of
// whether its writer still runs, since a writer in another process namespace
// or on another host has an id that means nothing here.
bool is_temporary_of(std::string_view entry, std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() < name.size() + 2 + suffix.size() || entry.front() != '.' || !entry.ends_with(suffix))
        return false;
    if (entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.') return false;
    const std::string_view numbers = entry.substr(name.size() + 2, entry.size() - name.size() - 2 - suffix.size());
    const auto dot = numbers.find('.');
    if (dot == std::string_view::npos) return false;
    const auto pid = written_number(numbers.substr(0, dot));
    const auto number = written_number(numbers.substr(dot + 1));
    return pid && *pid != 0 && number && *number <= std::numeric_limits<unsigned>::max();
}

bool same_file(const FileSystem::Status& a, const FileSystem::Status& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Removes one temporary when it is surely a killed write's: a regular file,
// unmodified for the stale age, on which a shared lock can be taken (a write
// in progress holds its exclusive one). Anything that cannot be told keeps
// the file.
void remove_when_stale(FileSystem& fs, const std::string& path) {
    FileSystem::Status named;
    if (fs.status(path, false, named) != 0 || !named.is_regular) return;
    // Young files are left unopened: a write may not have locked its own yet.
    if (std::chrono::system_clock::now() - named.modified < detail::stale_temporary_age) return;
    int descriptor = -1;
    if (fs.open_existing(path, descriptor) != 0) return;
    FileSystem::Status opened;
    FileSystem::Status still;
    // The name must still be the file that was opened and locked, up to the removal.
    if (fs.descriptor_status(descriptor, opened) == 0 && opened.is_regular && same_file(opened, named) &&
        fs.lock(descriptor, false) == 0 && fs.status(path, false, still) == 0 && same_file(still, opened))
        fs.remove(path);
    fs.close(descriptor);
}

// What earlier writes of `name` left when they were killed. A failure here
// leaves the file, since the write itself has succeeded.
void remove_stale_temporaries(FileSystem& fs, const std::string& folder, const std::string& name) {
    if (name.size() > kept_name_length) return;
    std::vector<std::string> entries;
    if (fs.list(folder, entries) != 0) return;
    for (const std::string& entry : entries)
        if (is_temporary_of(entry, name)) remove_when_stale(fs, join(folder, entry));
}

}  // namespace

Result<void> write_file_atomically(const std::string& path, std::string_view bytes) {
    FileSystem& fs = detail::active_file_system();
    if (path.empty()) return failure(ENOENT);
    // A name the system would cut short at the NUL: another file.
    if (path.find('\0') != std::string::npos) return failure(EINVAL);
    const Target target = RV_TRY(resolve(fs, path));
    if (target.status) {
        if (target.status->is_directory) return failure(EISDIR);
        // Renaming over /dev/null would replace the device itself.
        if (!target.status->is_regular)
            return Unexpected(RVError::io(fmt::format("Not a regular file: {}", target.path)));
        // Writing in place would be refused too.
        if (int refused = fs.writable(target.path)) return failure(refused);
    }
    const auto [folder, name] = split(target.path);

    // A name of our own beside the target; O_EXCL never takes another's file.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0;; ++attempt) {
        temporary = join(folder, temporary_name(name, ::getpid(), counter++));
        const int error = fs.create(temporary, target.status ? target.status->mode : 0666, descriptor);
        if (error == 0) break;
        if (error != EEXIST || attempt == 100) return failure(error);
    }

    // The lock tells other writers' clean-up that this temporary is in use;
    // a second descriptor keeps it past the close, whose error still counts,
    // until the rename has taken the temporary's name away. A file system
    // without locks still saves: only the stale age then guards the file.
    fs.lock(descriptor, true);
    int keeper = -1;
    if (int error = fs.duplicate(descriptor, keeper)) {
        fs.close(descriptor);
        fs.remove(temporary);
        return failure(error);
    }
    bool open = true;
    auto abandon = [&](int error) {
        if (open) fs.close(descriptor);
        fs.remove(temporary);
        fs.close(keeper);
        return failure(error);
    };
    // The umask must not narrow the permissions of the file being replaced.
    if (target.status)
        if (int error = fs.set_mode(descriptor, target.status->mode)) return abandon(error);
    for (std::size_t done = 0; done < bytes.size();) {
        std::size_t written = 0;
        if (int error = fs.write(descriptor, bytes.data() + done, bytes.size() - done, written)) return abandon(error);
        if (written == 0) return abandon(EIO);
        done += written;
    }
    if (int error = fs.sync(descriptor)) return abandon(error);
    open = false;
    if (int error = fs.close(descriptor)) return abandon(error);
    if (int error = fs.rename(temporary, target.path)) return abandon(error);
    // The contents are synced and the first close reported nothing.
    fs.close(keeper);
    // The rename is durable only once the folder is; some file systems cannot
    // sync a folder, which they report as EINVAL.
    if (int error = fs.sync_directory(folder); error != 0 && error != EINVAL) return failure(error);
    remove_stale_temporaries(fs, folder, name);
    return {};
}

}  // namespace ravelind
