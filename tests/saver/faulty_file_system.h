// A file system for tests: the real one, except that the Nth call (counting
// every operation) fails with an error of its kind, or keeps failing from
// there on for that kind of operation, or "kills" the save there: from that
// call on nothing reaches the disk any more (every call fails without an
// effect, the lock file stays), as when the process died before it.
// It also counts the flushes to the disk.
#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "saver/file_system.h"

namespace grp_test {

enum class FsOp {
    kInspect, kCheckReplaceable, kCreate, kWrite, kFinish, kLink, kRename, kRemove, kList, kIdentify, kReadOwnFile,
    kLock, kReadNote, kWriteNote, kCreateUnnamed, kName
};

inline const char* FsOpName(FsOp op) {
    switch (op) {
        case FsOp::kInspect: return "Inspect";
        case FsOp::kCheckReplaceable: return "CheckReplaceable";
        case FsOp::kCreate: return "Create";
        case FsOp::kWrite: return "Write";
        case FsOp::kFinish: return "Finish";
        case FsOp::kLink: return "Link";
        case FsOp::kRename: return "Rename";
        case FsOp::kRemove: return "Remove";
        case FsOp::kList: return "List";
        case FsOp::kIdentify: return "Identify";
        case FsOp::kReadOwnFile: return "ReadOwnFile";
        case FsOp::kLock: return "Lock";
        case FsOp::kReadNote: return "ReadNote";
        case FsOp::kWriteNote: return "WriteNote";
        case FsOp::kCreateUnnamed: return "CreateUnnamed";
        case FsOp::kName: return "Name";
    }
    return "?";
}

class FaultyFileSystem final : public plugin::FileSystem {
public:
    enum class Mode { kNone, kFailOnce, kFailFromThenOn, kKill };

    // `readOnlyFile`: an existing file, opened for reading in the place of a
    // new file whose writes are to fail.
    explicit FaultyFileSystem(std::string readOnlyFile) : readOnly_(std::move(readOnlyFile)) {}
    ~FaultyFileSystem() override { CloseOpenFiles(); }

    void FailAt(std::size_t call, Mode mode) {
        failAt_ = call;
        mode_ = mode;
    }

    // Every call so far, with the path it concerns.
    struct Call {
        FsOp op;
        std::string path;
    };
    std::vector<Call> calls;
    int flushesToDisk = 0;
    // A file system without hard links (FAT, exFAT): every Link is refused.
    bool refuseLinks = false;
    bool failedRemove = false;   // a Remove was made to fail
    bool failedInspect = false;  // an Inspect was made to fail
    // Files made without a name and linked in place, as on Linux (else
    // refused as where the platform cannot).
    bool unnamedFiles = false;
    int refuseUnnamed = 0;  // the errno every CreateUnnamed gives (a file system that refuses them)
    // Called before each operation takes effect (another process at work).
    std::function<void(FsOp op, const std::string& path)> beforeCall;

    // Closes what a killed save left open, as the system does for a dead process.
    void CloseOpenFiles() {
        for (std::FILE* f : open_) std::fclose(f);
        open_.clear();
    }
    bool killed() const { return killed_; }

    plugin::PathState Inspect(const std::string& path) override {
        if (const int error = Enter(FsOp::kInspect, path)) {
            failedInspect = true;
            return {plugin::PathKind::kOther, error};
        }
        return real_.Inspect(path);
    }
    int CheckReplaceable(const std::string& path) override {
        if (const int error = Enter(FsOp::kCheckReplaceable, path)) return error;
        return real_.CheckReplaceable(path);
    }
    int Create(const std::string& path, plugin::NewFile& file) override {
        if (const int error = Enter(FsOp::kCreate, path)) return error;
        if (const int error = real_.Create(path, file)) return error;
        return Opened(path, file);
    }
    int Finish(plugin::NewFile& file, bool toDisk) override {
        if (toDisk) ++flushesToDisk;
        if (const int error = Enter(FsOp::kFinish, file.path)) {
            // Closed without writing out what is buffered: the stream is unbuffered.
            open_.erase(file.file);
            std::fclose(file.file);
            file.file = nullptr;
            return error;
        }
        open_.erase(file.file);
        return real_.Finish(file, toDisk);
    }
    int CreateUnnamed(const std::string& path, plugin::NewFile& file) override {
        if (!unnamedFiles) return plugin::FileSystem::CreateUnnamed(path, file);
        if (const int error = Enter(FsOp::kCreateUnnamed, path)) return error;
        if (refuseUnnamed != 0) return refuseUnnamed;
        if (const int error = real_.CreateUnnamed(path, file)) return error;
        return Opened(path, file);
    }
    int Name(plugin::NewFile& file, const std::string& path) override {
        if (const int error = Enter(FsOp::kName, path)) return error;
        return real_.Name(file, path);
    }
    int Link(const std::string& path, const std::string& alias) override {
        if (const int error = Enter(FsOp::kLink, alias)) return error;
        if (refuseLinks) return EPERM;
        return real_.Link(path, alias);
    }
    int Rename(const std::string& from, const std::string& to) override {
        if (const int error = Enter(FsOp::kRename, to)) return error;
        return real_.Rename(from, to);
    }
    int Remove(const std::string& path) override {
        if (const int error = Enter(FsOp::kRemove, path)) {
            failedRemove = true;
            return error;
        }
        return real_.Remove(path);
    }
    int List(const std::string& prefix, std::vector<std::string>& names) override {
        if (const int error = Enter(FsOp::kList, prefix)) return error;
        return real_.List(prefix, names);
    }
    int Identify(const std::string& path, plugin::FileId& id) override {
        if (const int error = Enter(FsOp::kIdentify, path)) return error;
        return real_.Identify(path, id);
    }
    int ReadOwnFile(const std::string& path, std::size_t keep, plugin::FileFacts& facts) override {
        if (const int error = Enter(FsOp::kReadOwnFile, path)) return error;
        return real_.ReadOwnFile(path, keep, facts);
    }
    int Lock(const std::string& path, std::chrono::milliseconds wait, plugin::HeldLock& lock) override {
        if (const int error = Enter(FsOp::kLock, path)) return error;
        return real_.Lock(path, wait, lock);
    }
    int ReadNote(plugin::HeldLock& lock, std::string& text) override {
        if (const int error = Enter(FsOp::kReadNote, lock.path)) return error;
        return real_.ReadNote(lock, text);
    }
    int WriteNote(plugin::HeldLock& lock, const std::string& text) override {
        if (const int error = Enter(FsOp::kWriteNote, lock.path)) return error;
        return real_.WriteNote(lock, text);
    }
    // A killed save's lock file stays, as a dead process leaves it.
    void Unlock(plugin::HeldLock& lock, bool keepFile) override { real_.Unlock(lock, keepFile || killed_); }
    void Pause(std::chrono::milliseconds) override {}
    std::uint64_t Seed() override { return real_.Seed(); }

private:
    // 0, or the error with which this call is to fail.
    int Enter(FsOp op, const std::string& path) {
        calls.push_back({op, path});
        if (beforeCall && !killed_) beforeCall(op, path);
        const std::size_t n = calls.size();
        if (mode_ == Mode::kNone || failAt_ == 0) return 0;
        if (mode_ == Mode::kKill) {
            if (n == failAt_) killed_ = true;
            return killed_ ? EIO : 0;
        }
        const bool fails = n == failAt_ || (mode_ == Mode::kFailFromThenOn && n > failAt_ && failing_ && op == failingOp_);
        if (!fails) return 0;
        failing_ = true;
        failingOp_ = op;
        // The lock's own failure is a wait that ran out; the others, an I/O error.
        return op == FsOp::kLock ? EWOULDBLOCK : EIO;
    }

    // A file just made, named or not: kept track of, and its writes made to
    // fail where the scene says so (the stream is then one open for reading only).
    int Opened(const std::string& path, plugin::NewFile& file) {
        open_.insert(file.file);
        if (Enter(FsOp::kWrite, path) != 0) {
            open_.erase(file.file);
            std::fclose(file.file);
            file.file = std::fopen(readOnly_.c_str(), "rb");
            if (file.file == nullptr) return EIO;
            open_.insert(file.file);
        }
        return 0;
    }

    plugin::PlatformFileSystem real_;
    std::string readOnly_;
    std::set<std::FILE*> open_;
    std::size_t failAt_ = 0;
    Mode mode_ = Mode::kNone;
    bool failing_ = false;
    bool killed_ = false;
    FsOp failingOp_ = FsOp::kInspect;
};

}  // namespace grp_test
