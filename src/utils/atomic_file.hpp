#pragma once
// Replacing a file's contents so that a failure never destroys what it held:
// the bytes go to a new file beside it, which is synced and then renamed over
// the old one. Readers see the old file or the new one, never a mixture.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace ravelind {

// Writes `bytes` as the whole contents of the file at `path`, creating it or
// replacing it. An existing file the process may not write is refused, and so
// is one that is not a regular file once links are followed (a device, a
// FIFO, a socket), which the rename would replace; a replaced file keeps its
// permission bits, and a symbolic link keeps pointing at the (new) file it
// named. Any operating-system failure is an Io error with the system's text;
// the temporary file is removed and an existing file keeps its bytes. Only a
// failure to sync the directory after the rename leaves the new contents in
// place while reporting the error.
//
// While a write runs, it holds an exclusive advisory lock (flock) on its
// temporary file, from just after creating it until after the rename. A
// successful write then removes the temporary files that earlier writes of the
// same file left when they were killed: regular files of the writer's own
// naming pattern for that file name, in its folder, that no one holds a lock
// on and that were last modified more than `stale_temporary_age` ago. A lock
// lives on the file, not on a process id, so a write in progress in another
// process, container or (where the file system passes locks on) host keeps its
// temporary. A temporary whose lock cannot be asked about (unreadable, or on a
// file system without locks) stays. Nothing is removed for a name longer than
// the part a temporary name keeps, whose temporaries cannot be told from
// another long name's.
Result<void> write_file_atomically(const std::string& path, std::string_view bytes);

namespace detail {

// How long a temporary nobody holds a lock on must have gone unmodified before
// a write takes it for a killed write's: it covers the moment between creating
// a temporary and locking it, clocks of hosts that disagree, and file systems
// that keep locks to one host.
inline constexpr std::chrono::seconds stale_temporary_age{3600};

// The system calls the writer makes, one method each, so that tests can make
// any of them fail. Every method returns 0 or an errno value.
class FileSystem {
public:
    struct Status {
        bool is_directory = false;
        bool is_link = false;
        bool is_regular = false;
        std::uint32_t mode = 0;  // permission bits
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::chrono::system_clock::time_point modified;
    };

    virtual ~FileSystem() = default;
    // stat (lstat when `follow` is false).
    virtual int status(const std::string& path, bool follow, Status& out) = 0;
    // fstat.
    virtual int descriptor_status(int descriptor, Status& out) = 0;
    virtual int read_link(const std::string& path, std::string& target) = 0;
    // access(W_OK).
    virtual int writable(const std::string& path) = 0;
    // A new file opened for writing (O_CREAT | O_EXCL), its mode `mode`
    // before the umask.
    virtual int create(const std::string& path, std::uint32_t mode, int& descriptor) = 0;
    // An existing file opened for reading, without following a link and
    // without waiting (a FIFO named alike does not block).
    virtual int open_existing(const std::string& path, int& descriptor) = 0;
    // A second descriptor of the same open file (its lock goes with it).
    virtual int duplicate(int descriptor, int& copy) = 0;
    // flock, exclusive or shared, without waiting: EWOULDBLOCK while another
    // open file holds a conflicting lock.
    virtual int lock(int descriptor, bool exclusive) = 0;
    virtual int set_mode(int descriptor, std::uint32_t mode) = 0;
    // Writes at most `size` bytes; `written` is how many went.
    virtual int write(int descriptor, const char* data, std::size_t size, std::size_t& written) = 0;
    virtual int sync(int descriptor) = 0;
    virtual int close(int descriptor) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int remove(const std::string& path) = 0;
    virtual int sync_directory(const std::string& path) = 0;
    // The names in a folder, without "." and "..".
    virtual int list(const std::string& folder, std::vector<std::string>& names) = 0;
};

// The operating system's own.
FileSystem& system_file_system();
// Makes `replacement` (null: the system's) the file system of every later
// write; returns the one used before. Not a user option: for tests.
FileSystem* exchange_file_system(FileSystem* replacement);

}  // namespace detail

}  // namespace ravelind
