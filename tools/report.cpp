#include "tools/report.h"

#include <iostream>

namespace grp_tool {

void Report::Done(const std::string& line) {
    ++done_;
    if (!quiet_ && !line.empty()) *progress_ << line << "\n";
}

void Report::Fail(const std::string& file, const std::string& reason) {
    ++failed_;
    progress_->flush();
    std::cerr << "grp: " << file << ": " << reason << "\n";
}

void Report::Warn(const std::string& file, const std::string& what) const {
    if (!quiet_) std::cerr << "grp: warning: " << file << ": " << what << "\n";
}

void Report::Note(const std::string& file, const std::string& what) const {
    if (!quiet_) *progress_ << (file.empty() ? "" : file + ": ") << what << "\n";
}

void Report::Summary(std::size_t inputs, const char* doneWord) const {
    if (quiet_ || inputs < 2) return;
    *progress_ << done_ << " " << doneWord << ", " << failed_ << " failed\n" << std::flush;
}

}  // namespace grp_tool
