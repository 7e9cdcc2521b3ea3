// What the tool says while it works: a line per input done (dropped by
// --quiet), warnings (dropped by --quiet), a "grp: FILE: reason" line per
// input that failed (always), and a summary after a batch of several inputs.
// Names are quoted by QuoteName where they hold control characters or
// bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace grp_tool {

// The exit status when nothing failed but existing files were kept (--no, or No).
inline constexpr int kExitDeclined = 3;

class Report {
public:
    // `progress` receives the lines per input and the summary (standard
    // output, or standard error when standard output carries data);
    // `errors` the failures and warnings. A batch that works in parallel
    // gives each input a Report of its own into buffers, and Add()s it.
    Report(bool quiet, std::ostream& progress, std::ostream& errors);

    // One input done; `line` (if any) says what became of it.
    void Done(const std::string& line = {});
    void Fail(const std::string& file, const std::string& reason);
    // An input left unsaved because an existing file was not to be replaced
    // (--no, or the answer No): said as a failure is, but not one.
    void Decline(const std::string& file, const std::string& reason);
    void Warn(const std::string& file, const std::string& what) const;
    // What was done to an input on the way ("FILE: what"; just `what` for the run).
    void Note(const std::string& file, const std::string& what) const;
    // The counts of an input's own Report, once its lines are printed.
    void Add(const Report& part);
    // `words` ("{1} saved, {2} failed") when more than one input was given.
    void Summary(std::size_t inputs, const char* words) const;

    int ExitStatus() const { return failed_ > 0 ? 1 : declined_ > 0 ? kExitDeclined : 0; }

private:
    bool quiet_;
    std::ostream* progress_;
    std::ostream* errors_;
    int done_ = 0;
    int failed_ = 0;
    int declined_ = 0;
};

}  // namespace grp_tool
