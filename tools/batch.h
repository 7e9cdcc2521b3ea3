// A batch of independent inputs, worked on by several threads and reported
// in input order: each input writes its lines into buffers of its own, and
// they are printed as soon as every input before it is printed. On a
// terminal, a batch that runs longer than about a second shows one
// progress line on standard error (inputs done, of how many, the current
// name), cleared before other lines and at the end; never when standard
// error is not a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace grp_tool {

// The number of threads for -j's default: the number of processors.
unsigned DefaultJobs();

struct Batch {
    std::size_t count = 0;
    // Worker threads (the one that ends an input prints what is ready in
    // input order; this thread draws the progress line).
    // `live` (questions may be asked): one input at a time in this thread,
    // writing straight to the streams, without a progress line.
    unsigned jobs = 1;
    bool live = false;
    bool progress = true;  // the progress line on a terminal (not with --quiet)
    // Works on input k; its lines go to `out` (the report stream) and `err`.
    std::function<void(std::size_t k, std::ostream& out, std::ostream& err)> work;
    // The name the progress line shows for input k.
    std::function<std::string(std::size_t k)> name;
    std::ostream* out = nullptr;  // where the report lines go
    std::ostream* err = nullptr;
};

void RunBatch(const Batch& batch);

}  // namespace grp_tool
