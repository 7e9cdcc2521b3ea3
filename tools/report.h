// What the tool says while it works: a line per input done (dropped by
// --quiet), warnings (dropped by --quiet), a "grp: FILE: reason" line per
// input that failed (always), and a summary after a batch of several inputs.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace grp_tool {

class Report {
public:
    // `progress` receives the lines per input and the summary: standard
    // output, or standard error when standard output carries data.
    Report(bool quiet, std::ostream& progress) : quiet_(quiet), progress_(&progress) {}

    // One input done; `line` (if any) says what became of it.
    void Done(const std::string& line = {});
    void Fail(const std::string& file, const std::string& reason);
    void Warn(const std::string& file, const std::string& what) const;
    // What was done to an input on the way ("FILE: what"; just `what` for the run).
    void Note(const std::string& file, const std::string& what) const;
    // "3 saved, 1 failed" when more than one input was given.
    void Summary(std::size_t inputs, const char* doneWord) const;

    int ExitStatus() const { return failed_ == 0 ? 0 : 1; }

private:
    bool quiet_;
    std::ostream* progress_;
    int done_ = 0;
    int failed_ = 0;
};

}  // namespace grp_tool
