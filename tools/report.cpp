/*
 * Counts the outcomes of a run and writes their lines to two streams that it does not own, so both
 * must outlive the Report. Done, Fail and Decline each raise one count, Add merges another
 * Report's counts, and the exit status is worked out from them; quiet drops lines but no counts.
 */
#include "tools/report.h"

#include <ostream>

#include "tools/messages.h"
#include "tools/names.h"

namespace grp_tool {

Report::Report(bool quiet, std::ostream& progress, std::ostream& errors)
    : quiet_(quiet), progress_(&progress), errors_(&errors) {}

void Report::Done(const std::string& line) {
    ++done_;
    if (!quiet_ && !line.empty()) *progress_ << line << "\n";
}

void Report::Fail(const std::string& file, const std::string& reason) {
    ++failed_;
    // Lines already printed then come out before the error when both streams go to one terminal.
    progress_->flush();
    *errors_ << "grp: " << QuoteName(file) << ": " << reason << "\n";
}

void Report::Decline(const std::string& file, const std::string& reason) {
    ++declined_;
    progress_->flush();
    *errors_ << "grp: " << QuoteName(file) << ": " << reason << "\n";
}

void Report::Warn(const std::string& file, const std::string& what) const {
    if (!quiet_) *errors_ << "grp: " << Tr("warning") << ": " << QuoteName(file) << ": " << what << "\n";
}

void Report::Note(const std::string& file, const std::string& what) const {
    if (!quiet_) *progress_ << (file.empty() ? "" : QuoteName(file) + ": ") << what << "\n";
}

void Report::Add(const Report& part) {
    done_ += part.done_;
    failed_ += part.failed_;
    declined_ += part.declined_;
}

void Report::Summary(std::size_t inputs, const char* words) const {
    // Declined inputs are not in the summary: 2 done and 1 declined are told as 2 and 0.
    if (quiet_ || inputs < 2) return;
    *progress_ << Tr(words, {std::to_string(done_), std::to_string(failed_)}) << "\n" << std::flush;
}

}  // namespace grp_tool
