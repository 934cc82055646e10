#pragma once
// A file system that does what the system's does, except at one chosen step
// of a write, which fails with a chosen errno (each time it is taken). Shared by the C++ tests and
// the Python tests' hook in ravelind_testing.

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "utils/atomic_file.hpp"

namespace ravelind::testing {

class FailingFileSystem final : public detail::FileSystem {
public:
    enum class Step { Create, Lock, Duplicate, Write, Sync, Close, Rename, SyncDirectory, List, OpenExisting };

    FailingFileSystem(Step step, int error) : step_(step), error_(error) {}

    int status(const std::string& path, bool follow, Status& out) override { return real().status(path, follow, out); }
    int descriptor_status(int descriptor, Status& out) override { return real().descriptor_status(descriptor, out); }
    int read_link(const std::string& path, std::string& target) override { return real().read_link(path, target); }
    int writable(const std::string& path) override { return real().writable(path); }
    int create(const std::string& path, std::uint32_t mode, int& descriptor) override {
        if (step_ == Step::Create) return error_;
        return real().create(path, mode, descriptor);
    }
    int open_existing(const std::string& path, int& descriptor) override {
        return step_ == Step::OpenExisting ? error_ : real().open_existing(path, descriptor);
    }
    int duplicate(int descriptor, int& copy) override {
        return step_ == Step::Duplicate ? error_ : real().duplicate(descriptor, copy);
    }
    int lock(int descriptor, bool exclusive) override {
        return step_ == Step::Lock ? error_ : real().lock(descriptor, exclusive);
    }
    int set_mode(int descriptor, std::uint32_t mode) override { return real().set_mode(descriptor, mode); }
    // The first call writes half of what it is given; the next one fails, so
    // the failure comes part-way through the file.
    int write(int descriptor, const char* data, std::size_t size, std::size_t& written) override {
        if (step_ == Step::Write && writes_++ > 0) return error_;
        return real().write(descriptor, data, step_ == Step::Write ? (size + 1) / 2 : size, written);
    }
    int sync(int descriptor) override { return step_ == Step::Sync ? error_ : real().sync(descriptor); }
    // The descriptor is released as a failing close releases it.
    int close(int descriptor) override {
        const int closed = real().close(descriptor);
        return step_ == Step::Close ? error_ : closed;
    }
    int rename(const std::string& from, const std::string& to) override {
        return step_ == Step::Rename ? error_ : real().rename(from, to);
    }
    int remove(const std::string& path) override { return real().remove(path); }
    int sync_directory(const std::string& path) override {
        return step_ == Step::SyncDirectory ? error_ : real().sync_directory(path);
    }
    int list(const std::string& folder, std::vector<std::string>& names) override {
        return step_ == Step::List ? error_ : real().list(folder, names);
    }

private:
    static FileSystem& real() { return detail::system_file_system(); }

    Step step_;
    int error_;
    int writes_ = 0;
};

// Uses a file system for the life of the object.
class UsingFileSystem {
public:
    explicit UsingFileSystem(detail::FileSystem& fs) : before_(detail::exchange_file_system(&fs)) {}
    ~UsingFileSystem() { detail::exchange_file_system(before_); }
    UsingFileSystem(const UsingFileSystem&) = delete;
    UsingFileSystem& operator=(const UsingFileSystem&) = delete;

private:
    detail::FileSystem* before_;
};

}  // namespace ravelind::testing
