// Systems without a large page hint of their own: nothing to ask for.
#include "grp/large_pages.h"

namespace grp {

void AdviseLargePages(void*, std::size_t) {}

}  // namespace grp
