#include "tools/grp_files.h"

#include "imageio/input_formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "grp/palette_name.h"
#include "saver/save_grp.h"
#include "tools/messages.h"

namespace grp_tool {

namespace {

// The largest GRP file the tool reads: far more than a picture at the
// decoder's pixel limit needs (a pixel takes at most one byte plus row ends).

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ > STDERR_FILENO) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes, std::string& error) {
    const Fd fd(IsStdio(path) ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = Tr("cannot open: {1}", {std::strerror(errno)});
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = Tr("cannot read: {1}", {std::strerror(errno)});
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = Tr("is a directory");
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = Tr("larger than the tool reads ({1} bytes)", {std::to_string(st.st_size)});
        return false;
    }
    // A regular file is read into storage of its size; a pipe in growing steps.
    bytes.clear();
    std::size_t have = 0;
    bytes.resize(regular ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16);
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxBytes) break;
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = Tr("cannot read: {1}", {std::strerror(errno)});
            return false;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have > maxBytes) {
        error = Tr("larger than the tool reads (more than {1} bytes)", {std::to_string(maxBytes)});
        return false;
    }
    bytes.resize(have);
    return true;
}

std::string DefaultPaletteName(const std::string& imageFile) {
    if (IsStdio(imageFile)) return "";
    return grp::MakePaletteName(imageFile, plugin::SaveOptions::ForPosixTool().names);
}

bool IsPaletteFileKind(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
    } else {  // a FIFO or device is not read: it could block or never end
        why = S_ISFIFO(st.st_mode) ? Tr("not a regular file (a FIFO)") : Tr("not a regular file");
    }
    return false;
}

PaletteState LoadPalette(const std::string& path, std::array<grp::Rgb, grp::kPaletteEntries>& colours, std::string& why) {
    if (path.empty()) {
        why = Tr("standard input has no palette file beside it");
        return PaletteState::kMissing;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? PaletteState::kMissing : PaletteState::kUnreadable;
    }
    if (!IsPaletteFileKind(path, why)) return PaletteState::kUnreadable;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        why = std::strerror(errno);
        return PaletteState::kUnreadable;
    }
    std::uint8_t bytes[grp::kPaletteFileBytes + 1];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = ::read(fd.get(), bytes + have, sizeof bytes - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::strerror(errno);
            return PaletteState::kUnreadable;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (!grp::DecodePaletteFile(bytes, have, colours)) {
        why = have > grp::kPaletteFileBytes ? Tr("longer than 256 bytes") : Tr("{1} bytes, not 256", {std::to_string(have)});
        return PaletteState::kInvalid;
    }
    return PaletteState::kValid;
}

bool ReadGrpFile(const std::string& file, GrpFile& loaded, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(file, grp::kMaxGrpFileBytes, bytes, error)) return false;
    loaded.bytes = bytes.size();
    const grp::DecodeResult result = grp::DecodeGrpImage(bytes.data(), bytes.size(), loaded.image);
    if (result.status == grp::GrpStatus::kOutOfMemory) {
        error = Tr("out of memory");
        return false;
    }
    if (result.status != grp::GrpStatus::kOk) {
        // A picture given where a GRP file belongs is named as what it is.
        if (const InputFormat* format = FindInputFormat(bytes.data(), bytes.size())) {
            error = Tr("a {1} file, not a GRP file", {std::string(format->name)});
            return false;
        }
        error = Tr("not a valid GRP image: {1} at byte offset {2}", {grp::DescribeGrpStatus(result.status), std::to_string(result.offset)});
        return false;
    }
    return true;
}

}  // namespace grp_tool
