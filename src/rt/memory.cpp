#include "rt/detail/memory.hpp"

#include <mutex>

#include <malloc.h>

namespace node::rt {

void map_large_blocks() {
    static std::once_flag once;
    // Setting the threshold by hand also ends glibc's own adjustment of it.
    std::call_once(once,
                   [] { (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block_bytes)); });
}

}  // namespace node::rt
