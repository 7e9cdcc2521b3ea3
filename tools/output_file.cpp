/*
 * Finds out what an output name stands for and writes it without putting a half-written file in
 * place of an old one. ExamineOutput turns the name into a target, and WriteOutput picks the way
 * by the target's kind: directly for standard output and special files, through a temporary for
 * new and regular ones. Both ways run the caller's writer through WriteStream, which also has the
 * stream closed and reports late errors. CreatedFolders stands apart: it makes folders on demand,
 * and its destructor removes those still empty.
 */
#include "tools/output_file.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "saver/file_system.h"
#include "tools/messages.h"
#include "tools/names.h"
#include "tools/platform.h"

namespace grp_tool {

namespace {

namespace fs = std::filesystem;

// Large writes: a PNG leaves in blocks of this size, not stdio's 4 KiB.
constexpr std::size_t kWriteBuffer = std::size_t{256} << 10;

std::string Reason() { return std::strerror(errno); }

std::string Folder(const std::string& path) {
    const fs::path parent = PathOf(path).parent_path();
    // A bare name such as a.png has an empty parent, shown as ".".
    return parent.empty() ? "." : NameOf(parent);
}

// Flushes and closes a stream; 0 or errno.
int CloseStream(std::FILE* file) {
    // fclose runs even after a failed flush, so the stream is released, and the first error is the
    // one returned.
    int error = std::fflush(file) == 0 ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    return error;
}

// Runs `write` on an open stream with a large buffer, then `finish`, which
// closes it and gives 0 or errno.
template <typename Finish>
bool WriteStream(std::FILE* file, const std::string& shownName, const StreamWriter& write, std::string& error, Finish finish) {
    // Must outlive the stream's use of it, so `finish` has to close the stream before this
    // function returns.
    std::vector<char> buffer(kWriteBuffer);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    bool ok = write(file, error);
    // Called also when `write` failed, so the stream is closed either way; the writer's own
    // message then stays in `error`.
    const int why = finish();
    if (ok && why != 0) {
        error = "cannot write " + shownName + ": " + std::strerror(why);
        ok = false;
    }
    return ok;
}

}  // namespace

OutputTarget ExamineOutput(const std::string& name) {
    OutputTarget target;
    if (name == "-") {
        target.kind = OutputTarget::Kind::kStdout;
        target.path = target.key = name;
        return target;
    }
    std::error_code ec;
    target.path = name;
    // A symlink is followed, also when its target does not exist yet.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::file_status link = fs::symlink_status(PathOf(target.path), ec);
        if (ec || link.type() != fs::file_type::symlink) break;
        const fs::path to = fs::read_symlink(PathOf(target.path), ec);
        if (ec) break;
        // A relative link counts from the folder of the link: out/a pointing to b gives out/b.
        target.path = NameOf(to.is_absolute() ? to : PathOf(target.path).parent_path() / to);
    }
    int error = 0;
    switch (KindOf(target.path, error)) {
        case FileKind::kAbsent:
        case FileKind::kUnknown: target.kind = OutputTarget::Kind::kNew; break;
        case FileKind::kRegular: target.kind = OutputTarget::Kind::kRegular; break;
        case FileKind::kDirectory: target.kind = OutputTarget::Kind::kDirectory; break;
        case FileKind::kFifo:
        case FileKind::kOther: target.kind = OutputTarget::Kind::kSpecial; break;
    }
    const fs::path canonical = fs::weakly_canonical(PathOf(target.path), ec);
    // weakly_canonical also takes a path whose last parts do not exist, so new files get a key as
    // well; on an error the path itself serves.
    target.key = ec ? target.path : NameOf(canonical);
    return target;
}

bool WriteOutput(const OutputTarget& target, const StreamWriter& write, std::string& error) {
    using Kind = OutputTarget::Kind;
    switch (target.kind) {
        case Kind::kDirectory:
            error = "cannot write " + target.path + ": " + std::strerror(EISDIR);
            return false;
        case Kind::kStdout: {
            std::FILE* out = OpenStdoutStream();
            if (out == nullptr) {
                error = "cannot write to standard output: " + Reason();
                return false;
            }
            return WriteStream(out, "standard output", write, error, [&] { return CloseStream(out); });
        }
        case Kind::kSpecial: {
            // Opened as it is, never created or truncated: a device or FIFO stays what it is.
            std::FILE* out = OpenDeviceForWriting(target.path);
            if (out == nullptr) {
                error = "cannot open " + target.path + ": " + Reason();
                return false;
            }
            return WriteStream(out, target.path, write, error, [&] { return CloseStream(out); });
        }
        case Kind::kNew:
        case Kind::kRegular: break;
    }
    if (target.kind == Kind::kRegular) {
        // Asked before the temporary is made, so a refusal leaves nothing to clean up.
        if (const int why = plugin::CheckReplaceable(target.path.c_str())) {
            error = "cannot replace " + target.path + ": " + std::strerror(why);
            return false;
        }
    }
    plugin::TemporaryFile temporary;
    if (const int why = plugin::CreateTemporaryBeside(target.path, "tmp", temporary)) {
        error = "cannot create a temporary file in " + Folder(target.path) + ": " + std::strerror(why);
        return false;
    }
    bool ok = WriteStream(temporary.file, target.path, write, error, [&] { return plugin::FinishTemporary(temporary); });
    if (ok) {
        // Reached only after the temporary is written and closed without error, so partial content
        // is not moved to the target.
        if (const int why = plugin::MoveIntoPlace(temporary.path.c_str(), target.path.c_str())) {
            error = "cannot put the new file in place of " + target.path + ": " + std::strerror(why);
            ok = false;
        }
    }
    if (!ok) plugin::RemoveFile(temporary.path.c_str());
    return ok;
}

bool CreatedFolders::Make(const fs::path& dir, std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(known_.rbegin(), known_.rend(), dir) != known_.rend()) return true;
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collects the missing folders from the inside out: for a/b/c with only a present, a/b/c and
    // then a/b. The root is its own parent, so the loop stops there.
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // create_directories also returns false when the folder was there already, so only `ec` tells
    // a failure.
    if (!fs::create_directories(dir, ec) && ec) {
        error = Tr("cannot create the folder {1}: {2}", {QuoteName(NameOf(dir)), ec.message()});
        return false;
    }
    // Reversed to keep made_ outermost first, which the destructor relies on when it walks
    // backwards.
    made_.insert(made_.end(), missing.rbegin(), missing.rend());
    known_.push_back(dir);
    return true;
}

CreatedFolders::~CreatedFolders() {
    // Innermost first, each only while it is empty.
    std::error_code ec;
    for (auto p = made_.rbegin(); p != made_.rend(); ++p) {
        // The error_code forms do not throw for file-system errors, which a destructor must not
        // let out.
        if (fs::is_empty(*p, ec)) fs::remove(*p, ec);
    }
}

}  // namespace grp_tool
